// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The managed database and search services, in their fixed order.
enum class DatabaseKind {
    mysql,
    postgresql,
    redis,
    mariadb,
    typesense,
    meilisearch,
    minio,
    reverb,
};
