#ifndef BDFORGE_BUILDAREA_P_H
#define BDFORGE_BUILDAREA_P_H

#include <bdforge/authoring/builderror.h>

#include <QString>
#include <QStringList>

// Where a disc build works. The destination is locked for the whole build (a
// second build into it fails at once), and the new tree (BDMV, CERTIFICATE)
// and every scratch file of the run are made in a private work folder inside
// it. A build into an image locks that image instead, with a lock and work
// folders of its own beside it, so builds of other images in the same folder
// (and a disc build into it) go on undisturbed. The earlier disc is not touched until swapIn() puts
// the finished tree in its place; whatever else the build leaves goes with the work folder when the
// area is destroyed, however the build ends.
class BuildArea {
public:
    BuildArea() = default;
    // Removes the work folder (with an earlier tree that swapIn() replaced),
    // releases the lock and removes the folders open() made for a build that
    // did not finish.
    ~BuildArea();
    BuildArea(const BuildArea&) = delete;
    BuildArea& operator=(const BuildArea&) = delete;

    // Makes the destination when it is missing, locks it, clears what dead
    // builds left there and makes the work folder. With `image` (a file name in
    // the destination) the lock and work folder are those of that image. 0, or
    // a build result code with `error` set.
    int open(const QString& destination, BuildError& error, const QString& image = QString());

    // Folder in which the new tree is laid out, as the path templates take a
    // destination; the scratch folders of the clips go there too.
    const QString& workFolder() const { return m_work; }

    // Replaces the destination's BDMV and CERTIFICATE by the ones in the work
    // folder. Each is exchanged in one step where the file system allows it;
    // the earlier ones move into the work folder and go with it. On failure
    // the earlier tree is back in place. 0, or a build result code with
    // `error` set.
    int swapIn(BuildError& error);

    // `text` with paths in the work folder named as they will be in the destination.
    QString inDestination(const QString& text) const;

private:
    bool makeDestination(BuildError& error);
    int lock(BuildError& error);
    void unlock();
    void removeLeftovers() const;

    QString m_destination;
    QString m_image;
    QString m_workPrefix;
    QString m_work;
    QString m_lockFile;
    int m_lockFd = -1;
    QStringList m_madeFolders; // the destination and parents made by open(), deepest first
    bool m_swapped = false;
};

#endif
