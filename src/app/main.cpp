// SPDX-License-Identifier: GPL-3.0-or-later
// One executable under several names: a command when started as `calvora` or `calvora-cli`,
// the windowed application otherwise. It links Qt Core and the logic the commands use; the
// windows come from a library that only a windowed start loads.
#include "app/desktopentry.h"
#include "cli/calvoracli.h"
#include "cli/companionlibrary.h"
#include "platform/descriptorlimit.h"
#include "platform/largeallocations.h"
#include "platform/memorypages.h"

#include <cstdio>
#include <string>

int main(int argc, char *argv[])
{
    // Listeners and children need descriptors; a desktop session's soft limit is far below what
    // the system allows.
    DescriptorLimit::raiseToHardLimit();
    // Memory held for caught mail and request bodies goes back to the system once they are
    // written out.
    LargeAllocations::returnToTheSystem();

    // Started as `calvora` or `calvora-cli`: one command, no windows, and the
    // process ends inside this call.
    CalvoraCLI::runIfInvokedAsCLI(argc, argv);

    // The heap the windowed start fills on its way to the first frame, made present while the
    // libraries load.
    const std::jthread heap = MemoryPages::reserveStartHeap();

    std::string error;
    const auto runDesktop = CompanionLibrary::find<DesktopEntry::Function>(
        DesktopEntry::libraryName, DesktopEntry::functionName, error);
    if (!runDesktop) {
        std::fprintf(stderr, "Calvora: cannot start the desktop application: %s\n", error.c_str());
        return 1;
    }
    return runDesktop(argc, argv);
}
