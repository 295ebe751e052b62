// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/site.h"
#include "projects/projecttemplate.h"

#include <QMutex>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <QCoroTask>

#include <optional>
#include <stdexcept>
#include <stop_token>

// Why a project could not be created; the message is the text the window shows.
class ProjectCreatorError : public std::runtime_error
{
public:
    enum class Kind {
        composerFailed,
        commandFailed,
        dependencyMissing,
        targetAlreadyExists,
        incompleteProject,
        invalidProjectName,
        unsafeArchive,
        checksumMismatch,
        cancelled,
    };

    static ProjectCreatorError composerFailed(int exitCode, const QString &output);
    static ProjectCreatorError commandFailed(const QString &name, int exitCode,
                                             const QString &details);
    static ProjectCreatorError dependencyMissing(const QString &name);
    static ProjectCreatorError targetAlreadyExists(const QString &path);
    static ProjectCreatorError incompleteProject(const QStringList &missing);
    static ProjectCreatorError simple(Kind kind);

    Kind kind() const { return m_kind; }
    QString description() const { return QString::fromUtf8(what()); }

private:
    ProjectCreatorError(Kind kind, const QString &text);
    Kind m_kind;
};

// Cancels one creation from any thread: the running command's process group is ended and the
// creation stops at its next checkpoint.
class ProjectCreationHandle final
{
public:
    void cancel();
    bool isCancelled() const;
    std::stop_token stopToken() const;

private:
    mutable QMutex m_lock;
    std::stop_source m_stop;
    bool m_cancelled = false;
};

// What a creation runs besides its own files: found on the main thread beforehand.
struct ProjectCreationTools
{
    // The command-line PHP of the project's version; may name a missing file.
    QString phpExecutable;
    // Composer, when the template needs it and it was found (or installed).
    std::optional<QString> composer;
    QUrl archiveURL = ProjectTemplate::defaultArchiveURL;
    QUrl checksumURL = ProjectTemplate::defaultChecksumURL;
};

// Builds a new project from a template in a hidden staging folder beside the target, checks it,
// pins its PHP version and moves it into place in one rename that never replaces anything.
// Every exit removes the staging folder and the download; only the parent folder may stay.
namespace ProjectCreator {

// The name without surrounding blanks when it is at most 80 characters and a host name by
// HostName::isValid() (the rule the registry serves sites by): labels of ASCII letters, digits and
// dashes between dots.
std::optional<QString> isValidProjectName(const QString &name);
// Every entry relative, under root/, and without a ".." component; an empty listing is unsafe.
bool isSafeArchiveListing(const QString &listing, const QString &root);
// `tar -tv` output: every symbolic or hard link points somewhere inside root.
bool linksStayInside(const QString &verboseListing, const QString &root);

// Blocking; throws ProjectCreatorError or, for file-system and launch failures, another
// std::exception whose text says what failed.
void create(const ProjectTemplate &projectTemplate, const Site &site,
            ProjectCreationHandle &handle, const ProjectCreationTools &tools);
// create() on a worker thread; the failure is rethrown in the awaiting coroutine.
QCoro::Task<void> createAsync(ProjectTemplate projectTemplate, Site site,
                              std::shared_ptr<ProjectCreationHandle> handle,
                              ProjectCreationTools tools);

} // namespace ProjectCreator
