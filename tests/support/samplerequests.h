// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "capture/inspector/httprequest.h"

#include <QList>

// Requests for checking how the inspector lays out a row: two at once, whose methods are the
// widest ones, with a host and path of some twenty-five letters (one host not ASCII), a status
// and a size and a duration of several digits each.
namespace SampleRequests {

QList<HttpRequest> wideRows();

} // namespace SampleRequests
