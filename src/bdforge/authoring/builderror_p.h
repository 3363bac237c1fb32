#ifndef BDFORGE_BUILDERROR_P_H
#define BDFORGE_BUILDERROR_P_H

#include <bdforge/authoring/builderror.h>

#include <QCoreApplication>
#include <QString>

// A step of the build that fails fills a BuildError and returns its code in one
// statement: return buildFailure(error, BD_BUILD_..., "id", text, file). The
// driver adds the title or menu it was working on; the job records it.
inline int buildFailure(BuildError& error, int code, const char* messageId, const QString& text,
                        const QString& file = QString()) {
    error.code = code;
    error.messageId = QLatin1String(messageId);
    error.text = text;
    error.file = file;
    return code;
}

// A text of another part of the library or of a program the build ran, under
// the message id of its code.
int buildFailure(BuildError& error, int code, const QString& text, const QString& file = QString());

// The message id of a failure whose code has no finer one: "input-missing" for
// BD_BUILD_INPUT_MISSING and so on.
const char* buildResultId(int code);

// Where in the job a failure happened, for the steps that do not know it.
inline void buildFailureAt(BuildError& error, int title, int menu) {
    if (error.title < 0 && error.menu < 0) {
        error.title = title;
        error.menu = menu;
    }
}

#endif
