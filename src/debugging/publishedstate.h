// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QMap>
#include <QSet>

#include <optional>

// Changes to the managers' published maps and sets that say whether anything changed, so that
// a manager signals only real changes.
namespace PublishedState {

// Sets the entry, or removes it for none.
template<typename Key, typename Value>
bool setEntry(QMap<Key, Value> &map, const Key &key, const std::optional<Value> &value)
{
    if (!value)
        return map.remove(key) > 0;
    const auto it = map.constFind(key);
    if (it != map.cend() && *it == *value)
        return false;
    map.insert(key, *value);
    return true;
}

template<typename Key>
bool setMember(QSet<Key> &set, const Key &key, bool member)
{
    if (set.contains(key) == member)
        return false;
    if (member)
        set.insert(key);
    else
        set.remove(key);
    return true;
}

} // namespace PublishedState
