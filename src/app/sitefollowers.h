// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

class ProjectSessionManager;
class SiteManager;
class SpxManager;
class XdebugManager;

// The features that keep state per site follow the site registry: a site that leaves it loses
// its project session and its debugger and profiler switches, a site moved to another PHP
// version takes its switches along, and the switches learn which sites there are. The registry
// knows none of them; the connections end with it.
namespace SiteFollowers {

void follow(SiteManager &sites, XdebugManager &xdebug, SpxManager &spx,
            ProjectSessionManager &sessions);

// follow() for the shared instances, once per process.
void followShared();

} // namespace SiteFollowers
