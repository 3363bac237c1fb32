// `bdforge preview`: the library's menu pictures, written where the command says.

#include "preview.h"

#include <bdforge/discview/popuppreview.h>

#include <QDir>
#include <QFileInfo>

namespace bdcli {

const char* kPreviewUsage =
    "Usage: bdforge preview OUTDIR [--menu N] [--out DIR]\n"
    "  Plays the disc in OUTDIR with libbluray and writes, for every menu (or menu N only),\n"
    "  PNG pictures of the menu page as a player composes it: menuM-page.png as first shown,\n"
    "  then menuM-buttonB-selected.png and menuM-buttonB-activated.png for each button B;\n"
    "  without --menu also titleN-popup.png, the pop-up menu of each title N that has one,\n"
    "  shown over the title's first frame.\n"
    "  Pictures go to DIR, by default OUTDIR/preview. OUTDIR may also be a disc image\n"
    "  (as bdforge image writes it); its pictures then go to IMAGE-preview beside it.\n";

namespace {

QString native(const QString& path) {
    return QDir::toNativeSeparators(path);
}

} // namespace

// The command line is checked first, then the disc, then the picture folder, which is made late so
// that a disc without menus or a wrong menu number leaves no empty folder behind. From there on a
// failure sets the result and the loop goes on, so one bad menu does not cost the pictures of the
// others.
int previewCommand(const QStringList& args, QTextStream& out, QTextStream& err) {
    enum { Ok = 0, Failed = 1, Usage = 2, Invalid = 3 };
    auto usage = [&](const QString& problem) {
        err << "bdforge: " << problem << "\n" << kPreviewUsage;
        err.flush();
        return int(Usage);
    };
    QString disc;
    QString outDir;
    // -1 stands for every menu; the user cannot enter it, as --menu refuses negative numbers.
    int only = -1;
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args.at(i);
        if (a == QLatin1String("--menu") || a == QLatin1String("--out")) {
            if (i + 1 >= args.size())
                return usage(QStringLiteral("%1 needs a value").arg(a));
            // The next word is taken as the value whatever it looks like: "--out --menu" names a
            // folder called "--menu".
            const QString value = args.at(++i);
            if (a == QLatin1String("--out")) {
                outDir = value;
                continue;
            }
            bool ok = false;
            only = value.toInt(&ok);
            if (!ok || only < 0)
                return usage(
                    QStringLiteral("--menu takes a menu number from 0, not \"%1\"").arg(value));
        } else if (a.startsWith(QLatin1String("--")) || !disc.isEmpty()) {
            // Reached by an unknown option and by a second folder alike. A word with a single dash
            // is not treated as an option and can become the disc.
            return usage(QStringLiteral("unexpected argument \"%1\"").arg(a));
        } else {
            disc = a;
        }
    }
    if (disc.isEmpty())
        return usage(QStringLiteral("preview takes a disc folder"));
    disc = QDir::cleanPath(QDir::current().absoluteFilePath(disc));
    // An image's pictures go beside it by default.
    const QFileInfo info(disc);
    // The image /films/a.iso gets /films/a-preview and the folder /films/a gets /films/a/preview.
    // A path that does not exist takes the folder form; the menu count below then decides about
    // it.
    if (outDir.isEmpty())
        outDir = info.exists() && !info.isDir()
                     ? info.absolutePath() + QLatin1Char('/') + info.completeBaseName() +
                           QStringLiteral("-preview")
                     : QDir(disc).filePath(QStringLiteral("preview"));

    QString error;
    bool crashed = false;
    bdforge::PreviewOptions options;
    options.isolated = true; // a damaged disc fails its menu, not the command
    const int menus = bdforge::countPreviewMenus(disc, &error, &crashed, options);
    // A crash while reading ends with 1, as a failed preview; a negative count without a crash
    // ends with 3, as unusable input.
    if (crashed) {
        err << "bdforge: " << error << "\n";
        err.flush();
        return Failed;
    }
    if (menus < 0) {
        err << "bdforge: " << error << "\n";
        return Invalid;
    }
    // With three menus --menu 3 is refused, as they are numbered 0 to 2. The value -1 passes,
    // being below any count. Zero menus has its own wording, which keeps "menus 0 to -1" out of
    // the message.
    if (menus == 0 || only >= menus) {
        err << "bdforge: " << native(disc) << " has "
            << (menus == 0 ? QStringLiteral("no menus")
                           : QStringLiteral("no menu %1 (menus 0 to %2)").arg(only).arg(menus - 1))
            << "\n";
        return Invalid;
    }
    outDir = QDir::cleanPath(QDir::current().absoluteFilePath(outDir));
    if (!QDir().mkpath(outDir)) {
        err << "bdforge: cannot make the picture folder " << native(outDir) << "\n";
        return Invalid;
    }

    int result = Ok;
    // One loop serves both cases: with three menus, -1 runs 0 to 2, while --menu 2 runs from 2 up
    // to but not including 3.
    for (int m = only < 0 ? 0 : only; m < (only < 0 ? menus : only + 1); ++m) {
        const bdforge::MenuPreviewReport r = bdforge::writeMenuPreview(disc, m, outDir, options);
        if (!r.error.isEmpty()) {
            err << "bdforge: menu " << m << ": " << r.error << "\n";
            result = Failed;
            continue;
        }
        out << "Menu " << m << ": " << r.buttons << " button(s) on a " << r.page.width() << "x"
            << r.page.height() << " page\n";
        for (const QString& path : r.written)
            out << "  " << native(path) << "\n";
        for (const QString& note : r.notes)
            out << "  note: " << note << "\n";
        for (const QString& path : r.notWritten)
            err << "bdforge: cannot write " << native(path) << "\n";
        // Unlike an error text, which skips the rest of the menu's report, a false ok is looked at
        // last, so the pictures that did get written are still listed.
        if (!r.ok)
            result = Failed;
    }
    // Each title's pop-up menu over the title, when the disc has any.
    if (only < 0) {
        QVector<bdforge::PopupPreviewReport> popups;
        // A failure here does not end the step: the loop below still goes through whatever reports
        // popups holds.
        if (bdforge::writePopupPreviews(disc, outDir, &popups, &error, options) < 0) {
            err << "bdforge: pop-up menus: " << error << "\n";
            result = Failed;
        }
        for (const bdforge::PopupPreviewReport& r : popups) {
            // A title without a pop-up menu is normal and does not change the result.
            if (!r.popup)
                continue;
            if (!r.ok) {
                err << "bdforge: title " << r.title << ": pop-up menu: " << r.error << "\n";
                result = Failed;
                continue;
            }
            out << "Title " << r.title << ": pop-up menu on a " << r.page.width() << "x"
                << r.page.height() << " page\n"
                << "  " << native(r.written) << "\n";
            for (const QString& note : r.notes)
                out << "  note: " << note << "\n";
        }
    }
    out.flush();
    err.flush();
    return result;
}

} // namespace bdcli
