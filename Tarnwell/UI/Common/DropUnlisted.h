#pragma once

#include <map>
#include <set>

namespace tarnwell::ui {

// Takes the keyed widgets (rows, banners) whose key is no longer listed out of `widgets`. They are hidden at
// once but deleted only when the event loop next turns, as the update that drops one may run inside one of
// its own handlers.
template <class Key, class Widget>
void dropUnlisted(std::map<Key, Widget*>& widgets, const std::set<Key>& listed) {
    for (auto it = widgets.begin(); it != widgets.end();) {
        if (listed.contains(it->first)) {
            ++it;
            continue;
        }
        it->second->hide();
        it->second->deleteLater();
        it = widgets.erase(it);
    }
}

}  // namespace tarnwell::ui
