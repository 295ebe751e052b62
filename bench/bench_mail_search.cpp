// SPDX-License-Identifier: GPL-3.0-or-later
// Phase 8 of bench_mail: keys typed into the search field of the running application's Mailbox
// over a store of 500 messages of 1 MB, each key starting a search of every body anew.
#include "mailbench.h"
#include "mailboxtyping.h"

#include "core/configstore.h"
#include "runningapp.h"
#include "storedmail.h"

#include <thread>

namespace MailBench {

// The application started with its Mailbox shown over a store of 500 messages of 1 MB, its
// automatic start of the stack off; once the stored mail is listed, words are typed into the
// search field at a typist's pace, and each key's wait from being sent to being shown in the
// field is taken. The same is done over an empty store, the anchor of the figure.
void typingIntoALargeMailbox()
{
    static const char *const words[] = {"parcel", "zebra", "order", "invoice", "thanks"};
    std::vector<double> waits[2];
    QString problem;
    for (int stored = 0; stored < 2 && problem.isEmpty(); ++stored) {
        RunningApp app(application);
        if (!app.problem().isEmpty()) {
            problem = app.problem();
            break;
        }
        ConfigStore config(app.dataFolder());
        if (!startsWithoutItsStack(app, config)) {
            problem = QStringLiteral("cannot turn the automatic start off");
            break;
        }
        if (stored == 1
            && !StoredMail::writeFile(config.dbPath(), 500, 1000 * 1000,
                                      "The parcel number is zebra-4711.")) {
            problem = QStringLiteral("cannot write the mail store");
            break;
        }
        if (!app.start({QStringLiteral("calvora://section?name=Mailbox")}, false)
            || !app.waitFor("painted", 30'000) || !app.waitFor("mail listed", 60'000)) {
            problem = QStringLiteral("the application did not list the stored mail");
            break;
        }
        MailboxTyping typing(app);
        if (!typing.problem().isEmpty()) {
            problem = typing.problem();
            break;
        }
        for (const char *word : words) {
            for (const char *key = word; *key; ++key) {
                const std::optional<double> waited = typing.type(*key);
                if (!waited) {
                    problem = QStringLiteral("a key typed was not shown within a minute");
                    break;
                }
                waits[stored].push_back(*waited);
                // A typist's pace: some six keys a second.
                std::this_thread::sleep_for(std::chrono::milliseconds(150));
            }
            while (problem.isEmpty() && !typing.text().isEmpty()) {
                if (!typing.type('\b'))
                    problem = QStringLiteral("a backspace was not taken");
            }
            if (!problem.isEmpty())
                break;
        }
        app.stop();
    }
    if (!problem.isEmpty()) {
        std::printf("8. not measured: %s\n", qPrintable(problem));
        return;
    }
    std::printf("8. keys typed into the Mailbox's search, each starting a search of every body "
                "(load average %.1f)\n",
                loadAverage());
    for (int stored = 1; stored >= 0; --stored) {
        const std::vector<double> &w = waits[stored];
        std::printf("   %-36s %zu keys, shown after median %.1f ms, p90 %.1f ms, longest %.1f "
                    "ms%s\n",
                    stored ? "500 x 1 MB stored:" : "an empty store (anchor):", w.size(), median(w),
                    percentile(w, 0.9), percentile(w, 1),
                    stored ? ", target median within 100 ms" : "");
    }
}

} // namespace MailBench
