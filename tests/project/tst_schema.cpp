// The JSON Schema of the project format (examples/project.schema.json) against the
// CLI's own reader: the same fields in every object, the same navigation commands
// and arguments, the examples valid, and what the reader refuses refused by a real
// validator (python3-jsonschema) as well.

#include <bdforge/project/navcommands.h>
#include <bdforge/project/project.h>

#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <functional>

namespace {

// Relative to the source tree. schemaPath() turns it into a full path, and the failure messages
// print it as it stands.
const QString kSchemaName = QStringLiteral("examples/project.schema.json");

// BDFORGE_SOURCE_DIR must be a string literal from the build, because the compiler joins it to "/"
// inside QStringLiteral.
QString schemaPath() {
    return QStringLiteral(BDFORGE_SOURCE_DIR "/") + kSchemaName;
}

// Failure shows as an empty object with *error filled in; on success *error is left alone. `error`
// must not be null.
QJsonObject readJson(const QString& path, QString* error) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        *error = path + QStringLiteral(": cannot be read");
        return QJsonObject();
    }
    QJsonParseError parse;
    const QJsonDocument doc = QJsonDocument::fromJson(f.readAll(), &parse);
    // fromJson also accepts an array at the top, so a file that parses without error can still be
    // refused here.
    if (parse.error != QJsonParseError::NoError || !doc.isObject()) {
        *error = path + QStringLiteral(": not a JSON object (%1)").arg(parse.errorString());
        return QJsonObject();
    }
    return doc.object();
}

// Follows local references ("#/$defs/name"); `defName` gets the last name followed.
QJsonObject resolve(const QJsonObject& schema, QJsonObject node, QString* defName = nullptr) {
    // The limit of 16 hops ends a chain of references that leads back to itself; the node then
    // returned still holds a "$ref". Keywords written beside a "$ref" are dropped, because the
    // node is replaced and not merged.
    for (int hops = 0; hops < 16 && node.contains(QLatin1String("$ref")); ++hops) {
        const QString ref = node.value(QLatin1String("$ref")).toString();
        const QString prefix = QStringLiteral("#/$defs/");
        if (!ref.startsWith(prefix))
            break;
        const QString name = ref.mid(prefix.size());
        // Written only when a reference is followed, so a caller can put a fallback name in
        // `defName` beforehand and find it unchanged for an inline node. alternatives() relies on
        // this.
        if (defName)
            *defName = name;
        // A name missing from "$defs" gives an empty object, which has no "$ref" and so ends the
        // loop.
        node = schema.value(QLatin1String("$defs")).toObject().value(name).toObject();
    }
    return node;
}

// An object of the format whose fields the schema closes (no other fields allowed).
struct ClosedObject {
    // For "menus[0].buttons[0]" this is "menus", 0, "buttons", 0. injected() tells the two kinds
    // of step apart by their type, so an element must be an int and a key a string.
    QVariantList path;  // keys, and 0 for "any element of an array", leading to it
    QString where;      // as the reader names it: "menus[0].buttons[0]"
    QString schemaName; // where the schema describes it: "$defs/button", "(top level)"
    QStringList fields;
    QJsonObject probe; // fields the reader needs to reach it: the commands' "cmd" values
};

// The schemas a value may match: the node itself, or each of its alternatives.
QVector<QPair<QString, QJsonObject>> alternatives(const QJsonObject& schema,
                                                  const QJsonObject& node, const QString& name) {
    // The name handed in stays for an inline node, and a reference replaces it by the definition's
    // name. The recursion passes the result down, so an inline alternative carries the name of the
    // definition around it.
    QString resolvedName = name;
    const QJsonObject n = resolve(schema, node, &resolvedName);
    QVector<QPair<QString, QJsonObject>> out;
    for (const char* key : {"anyOf", "oneOf"}) {
        // Alternatives may themselves be references or hold further alternatives, and the
        // recursion flattens them into one list. A definition whose alternatives lead back to
        // itself would keep this from ending.
        for (const QJsonValue& alt : n.value(QLatin1String(key)).toArray())
            out += alternatives(schema, alt.toObject(), resolvedName);
    }
    // A node without alternatives is its own single entry, so the result has at least one element.
    // A node that has alternatives is left out itself, and properties written beside its "anyOf"
    // or "oneOf" are not seen by collect().
    if (out.isEmpty())
        out.append({resolvedName, n});
    return out;
}

// Walks the schema depth first and appends an object before those inside it. `node` must already
// be resolved, since its properties are read directly; the recursive calls pass what
// alternatives() returned. References are followed at each level, so a schema object that contains
// itself would make the walk endless.
void collect(const QJsonObject& schema, const QJsonObject& node, const QVariantList& path,
             const QString& where, const QString& name, QVector<ClosedObject>* out) {
    const QJsonObject properties = node.value(QLatin1String("properties")).toObject();
    const QJsonValue additional = node.value(QLatin1String("additionalProperties"));
    // Needs a literal false: a missing "additionalProperties" is Undefined and fails isBool(). An
    // object left open is not recorded, but the walk still goes into its properties.
    if (additional.isBool() && !additional.toBool()) {
        ClosedObject o{path, where, name, properties.keys(), QJsonObject()};
        // The reader may choose the fields it knows by a value such as "cmd", so the probe takes
        // the "const", or else the first "enum" value, of each property that states one directly.
        // A property that is a reference is not resolved here and adds nothing.
        for (auto it = properties.begin(); it != properties.end(); ++it) {
            const QJsonObject p = it.value().toObject();
            if (p.contains(QLatin1String("const")))
                o.probe.insert(it.key(), p.value(QLatin1String("const")));
            else if (p.value(QLatin1String("enum")).isArray())
                o.probe.insert(it.key(), p.value(QLatin1String("enum")).toArray().first());
        }
        out->append(o);
    }
    for (auto it = properties.begin(); it != properties.end(); ++it) {
        // Built the same way as in injected(), with no dot before a top-level key: "menus", then
        // "menus[0].layout".
        const QString childWhere = where.isEmpty() ? it.key() : where + QLatin1Char('.') + it.key();
        // Alternatives at one place are walked separately, so several objects can share a path and
        // differ in their schema name, fields and probe. The name passed in is the fallback for an
        // inline child: its parent's name and the field.
        for (const auto& child :
             alternatives(schema, it.value().toObject(), name + QLatin1Char('.') + it.key())) {
            const QJsonObject& c = child.second;
            if (c.value(QLatin1String("type")) == QLatin1String("array") &&
                c.contains(QLatin1String("items"))) {
                // One index stands for all the elements, so the path gets an int 0 and the name
                // "[0]". Items are entered only when they have properties of their own; strings,
                // and arrays within arrays, end the walk here.
                for (const auto& item :
                     alternatives(schema, c.value(QLatin1String("items")).toObject(),
                                  child.first + QStringLiteral("[]")))
                    if (item.second.contains(QLatin1String("properties")))
                        collect(schema, item.second, path + QVariantList{it.key(), 0},
                                childWhere + QStringLiteral("[0]"),
                                QStringLiteral("$defs/") + item.first, out);
            } else if (c.contains(QLatin1String("properties"))) {
                // A plain object adds just its key to the path. Alternatives with neither items
                // nor properties, such as a string form, pass both branches and are left out.
                collect(schema, c, path + QVariantList{it.key()}, childWhere,
                        QStringLiteral("$defs/") + child.first, out);
            }
        }
    }
}

// Every way to add `fields` to an object of `v` at `path` (0 standing for any
// array element), parts the path needs made where `v` lacks them; each with the
// object's name as the reader gives it.
QVector<QPair<QJsonValue, QString>> injected(const QJsonValue& v, const QVariantList& path, int i,
                                             const QJsonObject& fields, const QString& where) {
    // Recurses one path step at a time, `i` being the step, and rebuilds the enclosing values on
    // the way back. Qt's JSON values are copied on write, so `v` itself is not changed.
    QVector<QPair<QJsonValue, QString>> out;
    if (i == path.size()) {
        // An Undefined value means that the place is absent and may be made. A value of another
        // kind, such as "layout": "column" where an object is wanted, gives no candidate.
        if (!v.isObject() && !v.isUndefined())
            return out;
        QJsonObject o = v.toObject();
        // insert() replaces a field of the same name, so the probe's "cmd" takes the place of the
        // command that the project had there.
        for (auto it = fields.begin(); it != fields.end(); ++it)
            o.insert(it.key(), it.value());
        out.append({o, where});
        return out;
    }
    if (path.at(i).userType() == QMetaType::Int) {
        const QJsonArray a = v.isArray() ? v.toArray() : QJsonArray{QJsonValue::Undefined};
        if (!v.isArray() && !v.isUndefined())
            return out;
        // Candidates multiply along the path. For "menus", 0, "buttons", 0 the first three menus
        // of kFullProject hold 2, 2 and 1 buttons, which gives 5 candidates. An array that is
        // present but empty gives none.
        for (int k = 0; k < a.size(); ++k) {
            // The name gets the real index `k`, not the 0 of the path, because the reader's
            // message names the element it found: "menus[1].buttons[0]", for instance.
            for (const auto& e :
                 injected(a.at(k), path, i + 1, fields, where + QStringLiteral("[%1]").arg(k))) {
                // A fresh copy for each candidate, so one document has the fields added in one
                // place and its other elements stay as they were.
                QJsonArray copy = a;
                copy[k] = e.first;
                out.append({copy, e.second});
            }
        }
        return out;
    }
    if (!v.isObject() && !v.isUndefined())
        return out;
    const QString key = path.at(i).toString();
    // An absent object becomes an empty one here, and value(key) on it gives Undefined, which
    // tells the next step that its part is absent too.
    const QJsonObject o = v.toObject();
    for (const auto& e : injected(o.value(key), path, i + 1, fields,
                                  where.isEmpty() ? key : where + QLatin1Char('.') + key)) {
        QJsonObject copy = o;
        copy.insert(key, e.first);
        out.append({copy, e.second});
    }
    return out;
}

// The fields the reader accepts in the object, from the message it gives for an
// unknown one. The object is tried bare, then inside each of `projects` that has
// one at its place (some objects are read only beside others, a button's style
// only with a label); false when the reader names no unknown field there.
bool fieldsTheCliAccepts(const ClosedObject& object, const QVector<QJsonObject>& projects,
                         QStringList* fields) {
    QJsonObject fieldsToAdd = object.probe;
    // The name must be one the reader does not know. It must not begin with an underscore either:
    // kFullProject has "_n" fields in many objects and is expected to pass.
    fieldsToAdd.insert(QStringLiteral("zzProbe"), 0);
    QVector<QJsonValue> documents{QJsonValue(QJsonObject())};
    for (const QJsonObject& p : projects)
        documents << p;
    // The first candidate that draws the message ends the search, so the order of `documents`
    // decides which project is used but not which fields are compared.
    for (const QJsonValue& start : documents) {
        for (const auto& candidate : injected(start, object.path, 0, fieldsToAdd, QString())) {
            const QJsonValue& doc = candidate.first;
            const QString& where = candidate.second;
            bdforge::Project project;
            QStringList errors;
            // The result and the parsed project are ignored, and the files a project names need
            // not be in the temporary directory. Other errors do no harm as long as the message
            // about zzProbe is among them.
            bdforge::parseProject(QJsonDocument(doc.toObject()).toJson(QJsonDocument::Compact),
                                  QDir::tempPath(), &project, &errors);
            // Must match the reader's wording exactly, for example "menus[0].layout.zzProbe:
            // unknown field (known: ". If that message is reworded, no object is recognised and
            // fieldsMatchTheCli reports each of them.
            const QString head = (where.isEmpty() ? QString() : where + QLatin1Char('.')) +
                                 QStringLiteral("zzProbe: unknown field (known: ");
            for (const QString& e : errors) {
                // The name at the start ties the message to this object, and the closing bracket
                // shows that the list is complete. Taking off the head and the last character
                // turns "... (known: x, y)" into "x" and "y".
                if (e.startsWith(head) && e.endsWith(QLatin1Char(')'))) {
                    *fields =
                        e.mid(head.size(), e.size() - head.size() - 1).split(QStringLiteral(", "));
                    return true;
                }
            }
        }
    }
    return false;
}

// An uncaught Python exception also ends with exit code 1, for example when the schema itself is
// bad. initTestCase first requires 0 for a plain valid document, so a bad schema stops the run
// before refusedByBoth relies on 1.
struct Validation {
    int exitCode = -1; // 0 valid, 1 invalid, anything else: the validator did not run
    QString report;
};

// python3-jsonschema checks the schema itself, then the document on its standard input.
Validation validate(const QByteArray& document) {
    // Run with -c, so sys.argv[1] is the schema's path. iter_errors gives all the errors, not just
    // the first. They are sorted by their paths as strings, because a path mixes keys and indexes
    // and Python cannot order a string against an int.
    static const char* script = R"py(import json, sys
try:
    import jsonschema
except ImportError:
    print("python3 has no jsonschema module: scripts/setup-deps installs python3-jsonschema")
    sys.exit(3)
schema = json.load(open(sys.argv[1]))
jsonschema.Draft202012Validator.check_schema(schema)
errors = sorted(jsonschema.Draft202012Validator(schema).iter_errors(json.load(sys.stdin)),
                key=lambda e: [str(p) for p in e.absolute_path])
for e in errors:
    print("/".join(str(p) for p in e.absolute_path) or "(top level)", "-", e.message)
sys.exit(1 if errors else 0)
)py";
    QProcess p;
    // Puts a traceback on standard error into the same report as the printed errors, so the
    // failure message shows either.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral(BDFORGE_PYTHON3),
            {QStringLiteral("-c"), QLatin1String(script), schemaPath()});
    Validation v;
    // Returns with exitCode still -1, which fails both the tests that want 0 and those that want
    // 1.
    if (!p.waitForStarted()) {
        v.report = QStringLiteral("python3 cannot be started (" BDFORGE_PYTHON3 ")");
        return v;
    }
    p.write(document);
    // json.load reads its input to the end, so the channel must be closed after the write. Without
    // this Python would go on waiting, and the wait below has no time limit.
    p.closeWriteChannel();
    p.waitForFinished(-1);
    // exitCode() means something only after a normal exit; a crash is reported as -1.
    v.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    v.report = QString::fromUtf8(p.readAll()).trimmed();
    return v;
}

// The JSON code blocks of a Markdown file.
QStringList jsonBlocks(const QString& path) {
    QFile f(path);
    // An unreadable file gives the same empty list as a file without blocks; examplesAreValid_data
    // checks for it.
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QString text = QString::fromUtf8(f.readAll());
    QStringList blocks;
    // The opening fence must be exactly "```json" and a line break. The lazy group stops at the
    // next fence, so two blocks do not run into one, and the option lets the dot match line
    // breaks.
    const QRegularExpression block(QStringLiteral("```json\\n(.*?)```"),
                                   QRegularExpression::DotMatchesEverythingOption);
    for (auto it = block.globalMatch(text); it.hasNext();)
        blocks << it.next().captured(1);
    return blocks;
}

// A project using every form the reader takes; its files are made by acceptedByBoth.
const char* kFullProject = R"({
  "$schema": "project.schema.json",
  "_about": "every form",
  "opacity": "half",
  "titles": [
    {"video": "t1.m2ts", "_n": 1},
    {"video": "t2.m2ts", "subtitles": [
      "S_TEXT/UTF8, subs.srt,fps=23.976,lang=eng",
      {"file": "subs.srt", "lang": "fra", "font": "DejaVu Sans", "size": 48, "color": "0xFFFF00",
       "bold": true, "italic": false, "underline": false, "border": 2, "bottomOffset": 40,
       "_n": 6}]}
  ],
  "menus": [
    {"video": "menu.m2ts", "audio": [], "opacity": "image", "_n": 2,
     "buttons": [
       {"normalImage": "s.png", "selectedImage": "s.png", "activatedImage": "a.png",
        "x": 100, "y": "0x20", "selectValue": "65535", "autoAction": true, "_n": 3,
        "neighbours": {"up": 1, "down": null, "_n": 4},
        "commands": [
          {"cmd": "VM_Branch_JumpTitle", "args": {"titleIndex": 1}, "_n": 5},
          {"cmd": "VM_Branch_JumpObject", "args": [2, 2, 7]},
          {"cmd": "VM_Branch_JumpTitle", "args": ["0xFFFF", false, 0]},
          {"cmd": "VM_SetSystem_Still_Off"},
          {"cmd": "VM_Branch_Nop", "args": []},
          {"cmd": "playTitle", "title": 1, "_n": 7}
        ]},
       {"selectedImage": "s.png", "activatedImage": "a.png", "x": 1880, "y": 1060}
     ]},
    {"video": "menu.m2ts",
     "layout": {"type": "grid", "x": 960, "y": 540, "anchor": "center", "spacing": 10,
                "columns": 2, "_n": 8},
     "style": {"font": "DejaVu Sans", "size": 40, "bold": true, "padding": 10, "radius": 8,
               "outlineWidth": 2, "width": 200, "height": 60, "_n": 9,
               "normal": {"text": "#FFFFFF", "fill": "#00000080", "outline": "white"},
               "selected": {"text": "yellow", "_n": 10}, "activated": {"fill": "#FF0000"}},
     "buttons": [
       {"label": "Play", "style": {"size": 44}, "commands": [{"cmd": "playTitle", "title": 0}]},
       {"label": "Back", "commands": [{"cmd": "showMenu", "menu": 0}]}
     ]},
    {"video": "menu.m2ts", "layout": "column",
     "buttons": [{"label": "Again", "commands": [{"cmd": "showMenu", "menu": "1"}]}]},
    {"video": "menu.m2ts", "heading": "Scenes", "layout": "row", "timeout": 20,
     "timeoutButton": 1,
     "pages": [
       {"_n": 11, "buttons": [
         {"label": "One", "neighbours": {"up": 0},
          "style": {"size": 30, "normal": {"text": "white"}, "selected": {"text": "red"},
                    "activated": {"fill": "red"}},
          "commands": [{"cmd": "showPage", "page": 1}, {"cmd": "playTitle", "title": 0},
                       {"cmd": "showMenu", "menu": 0}, {"cmd": "VM_Branch_Nop"}]}]},
       {"buttons": [{"label": "Two", "commands": [{"cmd": "showPage", "page": 0}]}]}
     ]}
  ]
})";

// QVERIFY2 returns from the function it stands in, so this one must return void. A failure marks
// the test as failed, but the caller carries on with its next statement.
void writeFile(const QString& path, const QByteArray& data) {
    QFile f(path);
    QVERIFY2(f.open(QIODevice::WriteOnly), qPrintable(path));
    f.write(data);
}

} // namespace

// Qt Test runs the private slots as tests, initTestCase first and the others in the order
// declared. The schema is compared with the reader in two ways: by structure, in fieldsMatchTheCli
// and commandsMatchTheCli, and by verdict, where validate() and parseProject() judge whole
// documents. What initTestCase loads and writes is shared by the later tests.
class TestSchema : public QObject {
    Q_OBJECT
private slots:
    // When this fails Qt Test skips the other tests, so they can take the schema, the validator
    // and the files as given.
    void initTestCase();
    void fieldsMatchTheCli();
    void commandsMatchTheCli();
    // Qt Test pairs this with examplesAreValid by its name and runs that test once for each row.
    void examplesAreValid_data();
    void examplesAreValid();
    void refusedByBoth_data();
    void refusedByBoth();
    void acceptedByBoth();

private:
    QJsonObject m_schema;
    QVector<QJsonObject> m_projects; // the README's projects and kFullProject
    // The base directory for the files that projects name. It is removed together with the test
    // object.
    QTemporaryDir m_dir;
};

void TestSchema::initTestCase() {
    QString error;
    m_schema = readJson(schemaPath(), &error);
    QVERIFY2(!m_schema.isEmpty(), qPrintable(error));
    // Tries the whole chain once: Python, its module, the schema and a minimal valid project. A
    // broken setup is then reported here and not in each row of the later tests.
    const Validation v = validate("{\"titles\": [{\"video\": \"t.m2ts\"}]}");
    QVERIFY2(v.exitCode == 0, qPrintable(v.report));
    // Four packets of 192 bytes, the M2TS packet size, which makes 768 bytes. The sync byte 0x47
    // follows the 4-byte header of each, at offsets 4, 196, 388 and 580.
    QByteArray stream(4 * 192, '\0');
    for (int p = 0; p < 4; ++p)
        stream[p * 192 + 4] = 0x47;
    for (const char* name : {"t1.m2ts", "t2.m2ts", "menu.m2ts"})
        writeFile(m_dir.filePath(QLatin1String(name)), stream);
    writeFile(m_dir.filePath("subs.srt"), "1\n00:00:00,000 --> 00:00:01,000\nHi\n");
    // The size matters to kFullProject, whose second button is at 1880, 1060: with 40 by 20 pixels
    // it ends exactly at 1920, 1080. Both pictures are saved from this one image, so the button's
    // states have the same size.
    QImage image(40, 20, QImage::Format_ARGB32);
    image.fill(qRgb(200, 0, 0));
    QVERIFY(image.save(m_dir.filePath("s.png")));
    QVERIFY(image.save(m_dir.filePath("a.png")));
    // Named by the "font of picture subtitles" case in refusedByBoth_data.
    writeFile(m_dir.filePath("subs.sup"), "PG");
    QStringList texts = jsonBlocks(QStringLiteral(BDFORGE_SOURCE_DIR "/examples/README.md"));
    texts << QLatin1String(kFullProject);
    // Parse errors are not checked here: a text that is not an object becomes an empty one, the
    // same as the bare start in fieldsTheCliAccepts. The README's blocks are checked by
    // examplesAreValid.
    for (const QString& t : texts)
        m_projects << QJsonDocument::fromJson(t.toUtf8()).object();
}

// Every object the schema closes is one the reader checks field by field, with
// the same fields: a field added to the reader needs its line in the schema.
void TestSchema::fieldsMatchTheCli() {
    // The schema serves as both the root for references and the first node, with an empty path for
    // the top level.
    QVector<ClosedObject> objects;
    collect(m_schema, m_schema, {}, QString(), QStringLiteral("(top level)"), &objects);
    QStringList paths;
    for (const ClosedObject& o : objects)
        paths << (o.where.isEmpty() ? QStringLiteral("(top level)") : o.where);
    // Guards against a walk that finds too little. If the schema were rearranged so that collect()
    // missed these objects, the comparison below would have less to compare and could pass without
    // having tested them.
    for (const char* expected :
         {"(top level)", "titles[0]", "menus[0]", "menus[0].buttons[0]",
          "menus[0].buttons[0].neighbours", "menus[0].buttons[0].commands[0]"})
        QVERIFY2(paths.contains(QLatin1String(expected)),
                 qPrintable(QStringLiteral("%1 does not describe %2 as a closed object (found: %3)")
                                .arg(kSchemaName, QLatin1String(expected),
                                     paths.join(QStringLiteral(", ")))));

    // Differences are gathered over all the objects and reported together, so one run shows
    // everything that has to change.
    QStringList problems;
    for (const ClosedObject& o : objects) {
        const QString where = o.where.isEmpty() ? QStringLiteral("(top level)") : o.where;
        QStringList cli;
        if (!fieldsTheCliAccepts(o, m_projects, &cli)) {
            problems << QStringLiteral("%1: %2 (%3) closes this object, but the CLI does not "
                                       "report unknown fields there (when the reader needs "
                                       "other fields to get there, add a project that has "
                                       "them to examples/README.md or to this test)")
                            .arg(where, kSchemaName, o.schemaName);
            // `cli` is empty at this point; going on would also report all the schema's fields as
            // unknown to the CLI.
            continue;
        }
        // Compared in both directions, so the message can say which side lacks the field. The
        // order of the fields plays no part.
        for (const QString& f : cli)
            if (!o.fields.contains(f))
                problems << QStringLiteral(
                                "%1.%2: the reader (src/bdforge/project/project.cpp) accepts "
                                "\"%2\", but %3 does not list it in %4; add it there")
                                .arg(where, f, kSchemaName, o.schemaName);
        for (const QString& f : o.fields)
            if (!cli.contains(f))
                problems << QStringLiteral("%1.%2: %3 lists \"%2\" in %4, but the CLI "
                                           "(src/bdforge/project/project.cpp) does not accept it")
                                .arg(where, f, kSchemaName, o.schemaName);
    }
    // One line each: the failure message alone would be cut short.
    for (const QString& p : problems)
        qWarning().noquote() << p;
    QVERIFY2(problems.isEmpty(),
             qPrintable(QStringLiteral("%1 field(s) differ, listed above").arg(problems.size())));
}

// The command names, and for each command its arguments in order with their ranges.
void TestSchema::commandsMatchTheCli() {
    // A made-up reference lets resolve() fetch the definition. If "encodedCommand" were gone the
    // result would be empty, and the comparison of names below would fail.
    const QJsonObject command = resolve(m_schema, QJsonObject{{"$ref", "#/$defs/encodedCommand"}});
    const QJsonArray names =
        command.value("properties").toObject().value("cmd").toObject().value("enum").toArray();
    QStringList schemaNames;
    for (const QJsonValue& n : names)
        schemaNames << n.toString();
    QStringList cliNames;
    for (const bdforge::NavCommand& c : bdforge::navCommands())
        cliNames << QLatin1String(c.name);
    // Compares the order too, so the schema's enum has to list the commands in the order of
    // navCommands().
    QCOMPARE(schemaNames, cliNames);

    QHash<QString, QJsonObject> argsOf;
    // A branch has the form "if cmd is this const, then args look like this". A part missing on
    // the way gives an empty value and no error, so a branch without a command name is filed under
    // the empty string, which the loop below does not look up.
    for (const QJsonValue& branch : command.value("allOf").toArray()) {
        const QString name = branch.toObject()
                                 .value("if")
                                 .toObject()
                                 .value("properties")
                                 .toObject()
                                 .value("cmd")
                                 .toObject()
                                 .value("const")
                                 .toString();
        argsOf.insert(name, branch.toObject()
                                .value("then")
                                .toObject()
                                .value("properties")
                                .toObject()
                                .value("args")
                                .toObject());
    }
    for (const bdforge::NavCommand& c : bdforge::navCommands()) {
        const QString name = QLatin1String(c.name);
        QVERIFY2(
            argsOf.contains(name),
            qPrintable(QStringLiteral("%1 has no arguments entry for %2").arg(kSchemaName, name)));
        // The arguments come as an ordered array or as an object with names, told apart by "type"
        // and not by their position in "oneOf". For a command without arguments both lists may
        // stay empty, which matches an argCount of 0.
        const QJsonArray forms = argsOf.value(name).value("oneOf").toArray();
        QJsonArray ordered;
        QJsonObject named;
        for (const QJsonValue& f : forms) {
            const QJsonObject form = f.toObject();
            if (form.value("type") == QLatin1String("array"))
                ordered = form.value("prefixItems").toArray();
            else if (form.value("type") == QLatin1String("object"))
                named = form.value("properties").toObject();
        }
        // Checked before the loop, which reads `ordered` by index. The count of the named form
        // also catches an extra name in the schema, since the loop looks up just the names the CLI
        // has.
        QCOMPARE(ordered.size(), c.argCount);
        QCOMPARE(named.size(), c.argCount);
        for (int i = 0; i < c.argCount; ++i) {
            // The limit is part of the definition's name: a maximum of 65535 gives
            // "#/$defs/upTo65535". References are compared as text, so a new maximum in the CLI
            // needs a definition of that name, and the limit written inside it is not checked
            // here.
            const QString range = QStringLiteral("#/$defs/upTo%1").arg(c.args[i].max);
            const QString what = QStringLiteral("%1 argument %2 (%3)")
                                     .arg(name)
                                     .arg(i)
                                     .arg(QLatin1String(c.args[i].name));
            QVERIFY2(ordered.at(i).toObject().value("$ref").toString() == range,
                     qPrintable(what + QStringLiteral(": expected ") + range));
            QVERIFY2(
                named.value(QLatin1String(c.args[i].name)).toObject().value("$ref").toString() ==
                    range,
                qPrintable(what + QStringLiteral(": expected a named entry ") + range));
        }
    }
}

void TestSchema::examplesAreValid_data() {
    QTest::addColumn<QByteArray>("document");
    QFile demo(QStringLiteral(BDFORGE_SOURCE_DIR "/examples/demo.json"));
    QVERIFY(demo.open(QIODevice::ReadOnly));
    QTest::newRow("examples/demo.json") << demo.readAll();
    const QStringList blocks = jsonBlocks(QStringLiteral(BDFORGE_SOURCE_DIR "/examples/README.md"));
    // An unreadable README or another style of fence gives no blocks; without this check the test
    // would go on with demo.json alone.
    QVERIFY(!blocks.isEmpty());
    // Rows count from 0 in the order of the README, so adding a block in the middle renumbers
    // those after it.
    for (int i = 0; i < blocks.size(); ++i)
        QTest::addRow("examples/README.md block %d", i) << blocks[i].toUtf8();
}

// Asks just the validator, not the reader, so the media files that the examples name need not
// exist.
void TestSchema::examplesAreValid() {
    QFETCH(QByteArray, document);
    const Validation v = validate(document);
    QVERIFY2(v.exitCode == 0, qPrintable(v.report));
}

// Projects the reader refuses for the field named, each refused by the schema too.
void TestSchema::refusedByBoth_data() {
    // `field` is the place as the reader names it, without the colon that follows it in the
    // message. Each row should have one mistake of form, but it may name files that do not exist:
    // refusedByBoth accepts further errors beside the expected one.
    QTest::addColumn<QString>("json");
    QTest::addColumn<QString>("field");
    // Kept apart from the position so that rows about x and y can give their own through
    // menuWith(). Using `button` there would put the same key in twice.
    const QString images = QStringLiteral(R"("selectedImage": "s.png", "activatedImage": "a.png")");
    const QString button = images + QStringLiteral(R"(, "x": 10, "y": 10)");
    // One menu with one button of `fields`.
    auto menuWith = [&](const QString& fields) {
        return QStringLiteral(R"({"titles": [{"video": "t.m2ts"}], "menus": [{"video": "m.m2ts",
            "buttons": [{%1}]}]})")
            .arg(fields);
    };
    // `extra` follows the button's last field directly, so it has to start with a comma or be
    // empty.
    auto menu = [&](const QString& extra) { return menuWith(button + extra); };
    auto command = [&](const QString& c) {
        return menu(QStringLiteral(R"(, "commands": [%1])").arg(c));
    };
    QTest::newRow("no titles") << R"({"menus": []})"
                               << "titles";
    QTest::newRow("empty titles") << R"({"titles": []})"
                                  << "titles";
    QTest::newRow("unknown top field") << R"({"titles": [{"video": "t.m2ts"}], "menu": []})"
                                       << "menu";
    QTest::newRow("title without video") << R"({"titles": [{}]})"
                                         << "titles[0].video";
    QTest::newRow("title video not a string") << R"({"titles": [{"video": 5}]})"
                                              << "titles[0].video";
    QTest::newRow("empty file name") << R"({"titles": [{"video": " "}]})"
                                     << "titles[0].video";
    QTest::newRow("subtitle line without codec")
        << R"({"titles": [{"video": "t.m2ts", "subtitles": ["s.srt"]}]})"
        << "titles[0].subtitles[0]";
    QTest::newRow("menu without buttons")
        << R"({"titles": [{"video": "t.m2ts"}], "menus": [{"video": "m.m2ts"}]})"
        << "menus[0].buttons";
    QString many;
    // 256 buttons that are well formed one by one, so the error must be about the list and is
    // expected at "buttons" without an index.
    for (int i = 0; i < 256; ++i)
        many += (i ? QStringLiteral(",{") : QStringLiteral("{")) + button + QLatin1Char('}');
    QTest::newRow("256 buttons")
        << QStringLiteral(
               R"({"titles": [{"video": "t.m2ts"}], "menus": [{"video": "m.m2ts", "buttons": [%1]}]})")
               .arg(many)
        << "menus[0].buttons";
    QTest::newRow("button without x")
        << menuWith(images + R"(, "y": 10)") << "menus[0].buttons[0].x";
    // Positions count from 0, so 1920 is the first one outside a page 1920 wide.
    QTest::newRow("x off the page")
        << menuWith(images + R"(, "x": 1920, "y": 10)") << "menus[0].buttons[0].x";
    // Strings are not refused as such, as kFullProject gives y as "0x20"; a boolean is.
    QTest::newRow("y true") << menuWith(images + R"(, "x": 10, "y": true)")
                            << "menus[0].buttons[0].y";
    QTest::newRow("negative x") << menuWith(images + R"(, "x": -1, "y": 10)")
                                << "menus[0].buttons[0].x";
    // One more than the "65535" that kFullProject uses as a valid value.
    QTest::newRow("select value too large")
        << menu(R"(, "selectValue": 65536)") << "menus[0].buttons[0].selectValue";
    QTest::newRow("select value not a number")
        << menu(R"(, "selectValue": "one")") << "menus[0].buttons[0].selectValue";
    QTest::newRow("auto action as a number")
        << menu(R"(, "autoAction": 1)") << "menus[0].buttons[0].autoAction";
    QTest::newRow("unknown neighbour side")
        << menu(R"(, "neighbours": {"top": 0})") << "menus[0].buttons[0].neighbours.top";
    QTest::newRow("unknown command")
        << command(R"({"cmd": "VM_Foo"})") << "menus[0].buttons[0].commands[0].cmd";
    QTest::newRow("arguments missing")
        << command(R"({"cmd": "VM_Branch_JumpTitle"})") << "menus[0].buttons[0].commands[0].args";
    // The array form has to be complete: kFullProject gives this command three values. The named
    // form may leave some out, as {"titleIndex": 1} does there.
    QTest::newRow("too few arguments") << command(R"({"cmd": "VM_Branch_JumpTitle", "args": [0]})")
                                       << "menus[0].buttons[0].commands[0].args";
    QTest::newRow("arguments to a command without")
        << command(R"({"cmd": "VM_Branch_Nop", "args": [0]})")
        << "menus[0].buttons[0].commands[0].args";
    QTest::newRow("unknown named argument")
        << command(R"({"cmd": "VM_Set_Move", "args": {"valu": 1}})")
        << "menus[0].buttons[0].commands[0].args.valu";
    // An argument from the array form is named by its index, one from the named form by its name,
    // as in the row before.
    QTest::newRow("argument out of range")
        << command(R"({"cmd": "VM_Set_Move", "args": [4096, 0, 0, 0]})")
        << "menus[0].buttons[0].commands[0].args[0]";
    QTest::newRow("opacity unknown") << R"({"titles": [{"video": "t1.m2ts"}], "opacity": "full"})"
                                     << "opacity";
    QTest::newRow("chapters twice")
        << R"({"titles": [{"video": "t1.m2ts", "chapters": [0], "chapterEvery": 5}]})"
        << "titles[0].chapters";
    QTest::newRow("font of picture subtitles")
        << R"({"titles": [{"video": "t1.m2ts", "subtitles": [{"file": "subs.sup", "font": "X"}]}]})"
        << "titles[0].subtitles[0].font";
    QTest::newRow("subtitle language in capitals")
        << R"({"titles": [{"video": "t1.m2ts", "subtitles": [{"file": "subs.srt", "lang": "ENG"}]}]})"
        << "titles[0].subtitles[0].lang";
    QTest::newRow("text button with a picture")
        << menuWith(R"("label": "Play", "selectedImage": "s.png", "x": 10, "y": 10)")
        << "menus[0].buttons[0].selectedImage";
    QTest::newRow("picture button with a style")
        << menu(R"(, "style": {"size": 40})") << "menus[0].buttons[0].style";
    QTest::newRow("laid-out button with a place")
        << QStringLiteral(R"({"titles": [{"video": "t1.m2ts"}], "menus": [{"video": "m.m2ts",
            "layout": "row", "buttons": [{"label": "Play", "x": 10}]}]})")
        << "menus[0].buttons[0].x";
    QTest::newRow("layout without type")
        << QStringLiteral(R"({"titles": [{"video": "t1.m2ts"}], "menus": [{"video": "m.m2ts",
            "layout": {"x": 10}, "buttons": [{"label": "Play"}]}]})")
        << "menus[0].layout.type";
    QTest::newRow("unknown anchor")
        << QStringLiteral(R"({"titles": [{"video": "t1.m2ts"}], "menus": [{"video": "m.m2ts",
            "layout": {"type": "row", "anchor": "middle"}, "buttons": [{"label": "Play"}]}]})")
        << "menus[0].layout.anchor";
    // Depends on the exact text of the template in menuWith(): if that were reworded, replace()
    // would change nothing and the row would fail. The title's file has another name, so just the
    // menu is altered.
    QTest::newRow("menu audio not a list")
        << menu(QString()).replace(R"("video": "m.m2ts",)",
                                   R"("video": "m.m2ts", "audio": "a.mp3",)")
        << "menus[0].audio";
    QTest::newRow("background and video")
        << menu(QString()).replace(R"("video": "m.m2ts",)",
                                   R"("video": "m.m2ts", "background": "b.png",)")
        << "menus[0].background";
    QTest::newRow("prepare preset unknown")
        << R"({"titles": [{"video": "t1.m2ts"}], "prepare": {"preset": "quick"}})"
        << "prepare.preset";
    QTest::newRow("playTitle without title")
        << command(R"({"cmd": "playTitle"})") << "menus[0].buttons[0].commands[0].title";
    QTest::newRow("showMenu with args") << command(R"({"cmd": "showMenu", "menu": 0, "args": []})")
                                        << "menus[0].buttons[0].commands[0].args";
    // The second argument is a flag, given as false in kFullProject; a string is refused there
    // even though numbers may be written as strings.
    QTest::newRow("flag as a string")
        << command(R"({"cmd": "VM_Branch_JumpTitle", "args": [0, "yes", 0]})")
        << "menus[0].buttons[0].commands[0].args[1]";
}

void TestSchema::refusedByBoth() {
    QFETCH(QString, json);
    QFETCH(QString, field);
    bdforge::Project project;
    QStringList errors;
    QVERIFY(!bdforge::parseProject(json.toUtf8(), m_dir.path(), &project, &errors));
    // The colon ends the name, so an error at "menus[0].buttons[0].x" does not count for a row
    // that expects "menus[0].buttons".
    const QString head = field + QLatin1Char(':');
    QVERIFY2(std::any_of(errors.begin(), errors.end(),
                         [&](const QString& e) { return e.startsWith(head); }),
             qPrintable(errors.join(QLatin1Char('\n'))));
    const Validation v = validate(json.toUtf8());
    // Exactly 1 and not merely other than 0: 3 and -1 mean that the document was not validated at
    // all.
    QVERIFY2(v.exitCode == 1,
             qPrintable(QStringLiteral("exit %1: %2").arg(v.exitCode).arg(v.report)));
}

// A project using every form the reader takes passes both (the files are made by
// initTestCase).
void TestSchema::acceptedByBoth() {
    const QByteArray json = kFullProject;
    bdforge::Project project;
    QStringList errors;
    // The base directory must be m_dir, where initTestCase put the streams, subtitles and pictures
    // that kFullProject names.
    QVERIFY2(bdforge::parseProject(json, m_dir.path(), &project, &errors),
             qPrintable(errors.join(QLatin1Char('\n'))));
    const Validation v = validate(json);
    QVERIFY2(v.exitCode == 0, qPrintable(v.report));
}

// The class has Q_OBJECT inside a .cpp file, so the code moc generates for it has to be included
// here, under this file's own name.
QTEST_MAIN(TestSchema)
#include "tst_schema.moc"
