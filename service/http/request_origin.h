#pragma once

#include <optional>

#include "service/http/reply.h"
#include "service/http/request_head.h"

namespace brantholm {

// What a request to a route does to what the service holds. A browser lets any page send
// a request without asking first (an image, a form, a fetch whose answer it cannot
// read) and fetch a page ahead of the player, so a route that changes what the service
// holds, such as taking the fines, is kept from pages of other sites and from such fetches.
enum class RouteEffect { reads, changesState };

// The refusal, 403, owed to a request for where it comes from, or nothing when it may
// reach a route of this effect:
// - a Host other than 127.0.0.1, localhost or [::1] (any case, with a port or without):
//   a page whose name was made to point at 127.0.0.1 (DNS rebinding) still sends its own
//   name, and would otherwise read every answer as its own. The port is not looked at:
//   the name is what such a page cannot choose. A request that names no host (without
//   Host, which only HTTP/1.0 may send, or with an empty one) is served. An absolute-form
//   target ("http://name/path") names its host itself: its name is held to the same
//   list, and its Host is not looked at, as HTTP has it.
// - a route that changes state asked by a page of another site, which the browser
//   marks "Sec-Fetch-Site: cross-site" (its preflight too). Pages of the service itself
//   ("same-origin"), of another port of the same address ("same-site": a program on
//   this computer, which could take the fines itself), what the player typed ("none")
//   and every program that is not a browser (no such header) are served.
// - a route that changes state asked by a browser on its own, before or without the
//   player opening the page: a prefetch or prerender that any page may ask for with
//   speculation rules, and that the browser marks as if the player had typed the
//   address ("Sec-Fetch-Site: none"), or a preview (`marksSpeculation`). What the player
//   opens, types or bookmarks carries no such mark and is served.
[[nodiscard]] std::optional<Reply> originRefusal(const RequestHead& head, RouteEffect effect);

}  // namespace brantholm
