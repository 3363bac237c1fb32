// The JSON Schema of the project format (examples/project.schema.json) against the
// CLI's own reader: the same fields in every object, the same navigation commands
// and arguments, the examples valid, and what the reader refuses refused by a real
// validator (python3-jsonschema) as well.

#include "navcommands.h"
#include "project.h"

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

// The path is relative to the source root: schemaPath() puts the root in front for opening the
// file, and the failure messages print it as it stands.
const QString kSchemaName = QStringLiteral("examples/project.schema.json");

QString schemaPath() {
    return QStringLiteral(BDFORGE_SOURCE_DIR "/") + kSchemaName;
}

// Both failures return an empty object and set `error`, which is written without a null check. On
// success `error` keeps its old value, so callers test the returned object, as initTestCase() does
// with isEmpty().
QJsonObject readJson(const QString& path, QString* error) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        *error = path + QStringLiteral(": cannot be read");
        return QJsonObject();
    }
    QJsonParseError parse;
    const QJsonDocument doc = QJsonDocument::fromJson(f.readAll(), &parse);
    // An array at the top is well-formed JSON, but the schema has to be an object, so it is
    // refused here too.
    if (parse.error != QJsonParseError::NoError || !doc.isObject()) {
        *error = path + QStringLiteral(": not a JSON object (%1)").arg(parse.errorString());
        return QJsonObject();
    }
    return doc.object();
}

// Follows local references ("#/$defs/name"); `defName` gets the last name followed.
QJsonObject resolve(const QJsonObject& schema, QJsonObject node, QString* defName = nullptr) {
    // The limit of 16 hops ends a circle of references, such as a to b and back to a, which would
    // otherwise loop for ever. A reference that does not start with "#/$defs/" stops the loop and
    // leaves the node unresolved.
    for (int hops = 0; hops < 16 && node.contains(QLatin1String("$ref")); ++hops) {
        const QString ref = node.value(QLatin1String("$ref")).toString();
        const QString prefix = QStringLiteral("#/$defs/");
        if (!ref.startsWith(prefix))
            break;
        const QString name = ref.mid(prefix.size());
        if (defName)
            *defName = name;
        // The definition replaces the whole node, so keywords written beside "$ref" are not
        // carried over. A name missing from "$defs" gives an empty object, which has no "$ref" and
        // so ends the loop.
        node = schema.value(QLatin1String("$defs")).toObject().value(name).toObject();
    }
    return node;
}

// An object of the format whose fields the schema closes (no other fields allowed).
struct ClosedObject {
    QVariantList path;  // keys and array indexes leading to it from the top
    QString cliPath;    // as the reader names it: "menus[0].buttons[0]"
    QString schemaName; // where the schema describes it: "$defs/button", "(top level)"
    QStringList fields;
};

// Walks the schema depth first and appends each closed object before those inside it. `path` and
// `cliPath` grow together: menus, 0, buttons, 0 goes with "menus[0].buttons[0]". The walk follows
// "properties" and the "items" of arrays, not the branches of "oneOf" or "allOf". It has no depth
// limit, so a definition must not contain itself through its properties or items.
void collect(const QJsonObject& schema, const QJsonObject& node, const QVariantList& path,
             const QString& cliPath, const QString& name, QVector<ClosedObject>* out) {
    const QJsonObject properties = node.value(QLatin1String("properties")).toObject();
    const QJsonValue additional = node.value(QLatin1String("additionalProperties"));
    // An object counts as closed when "additionalProperties" is literally false; if it is absent
    // or is a schema, the object is open. The walk goes on below an open object, so closed objects
    // inside it are still found.
    if (additional.isBool() && !additional.toBool())
        out->append(ClosedObject{path, cliPath, name, properties.keys()});
    for (auto it = properties.begin(); it != properties.end(); ++it) {
        // This name stays when the property is described in place; resolve() overwrites it with
        // the definition's name when it follows a reference.
        QString childName = name + QLatin1Char('.') + it.key();
        const QJsonObject child = resolve(schema, it.value().toObject(), &childName);
        const QString childPath =
            cliPath.isEmpty() ? it.key() : cliPath + QLatin1Char('.') + it.key();
        // One element stands for the whole array, because "items" describes all of its elements
        // alike. That is why the path gets the index 0 and the reader's name gets "[0]".
        if (child.value(QLatin1String("type")) == QLatin1String("array") &&
            child.contains(QLatin1String("items"))) {
            QString itemName = childName + QStringLiteral("[]");
            const QJsonObject item =
                resolve(schema, child.value(QLatin1String("items")).toObject(), &itemName);
            // Arrays of plain values, such as strings, have no fields to compare and are passed
            // by.
            if (item.contains(QLatin1String("properties")))
                collect(schema, item, path + QVariantList{it.key(), 0}, childPath + "[0]",
                        QStringLiteral("$defs/") + itemName, out);
        } else if (child.contains(QLatin1String("properties"))) {
            collect(schema, child, path + QVariantList{it.key()}, childPath,
                    QStringLiteral("$defs/") + childName, out);
        }
    }
}

// {"a": [{"b": {"zzProbe": 0}}]} for the path a, 0, b.
QJsonValue probeDocument(const QVariantList& path, int from) {
    // The document is built from the inside out: the recursion runs to the end of the path, makes
    // the probe object there, and each return wraps it in one more layer. An empty path gives the
    // probe at the top level.
    if (from == path.size())
        return QJsonObject{{QStringLiteral("zzProbe"), 0}};
    const QJsonValue inner = probeDocument(path, from + 1);
    // An int in the path means an array and a string means a key. The array made has a single
    // element, so the index has to be 0, which is what collect() writes.
    if (path.at(from).userType() == QMetaType::Int)
        return QJsonArray{inner};
    return QJsonObject{{path.at(from).toString(), inner}};
}

// The fields the reader accepts at `cliPath`, from the message it gives for an
// unknown one; false when it gives none there.
bool fieldsTheCliAccepts(const ClosedObject& object, QStringList* fields) {
    // The path is empty or starts with a key, so the outermost value is an object and toObject()
    // loses nothing.
    const QByteArray json =
        QJsonDocument(probeDocument(object.path, 0).toObject()).toJson(QJsonDocument::Compact);
    bdcli::Project project;
    QStringList errors;
    // The result is ignored on purpose: the probe leaves out required fields such as a title's
    // video, so the reader has other complaints as well. What counts is whether the message about
    // zzProbe is among them.
    bdcli::parseProject(json, QDir::tempPath(), &project, &errors);
    const QString probe = object.cliPath.isEmpty() ? QStringLiteral("zzProbe")
                                                   : object.cliPath + QStringLiteral(".zzProbe");
    // This must match the reader's wording exactly. If that message changes, no fields are found
    // and fieldsMatchTheCli() reports every closed object as one the CLI does not check.
    const QString head = probe + QStringLiteral(": unknown field (known: ");
    for (const QString& e : errors) {
        // The list lies between the head and the closing bracket, hence the 1 taken off the
        // length: "(known: a, b)" gives "a" and "b".
        if (e.startsWith(head) && e.endsWith(QLatin1Char(')'))) {
            *fields = e.mid(head.size(), e.size() - head.size() - 1).split(QStringLiteral(", "));
            return true;
        }
    }
    return false;
}

struct Validation {
    int exitCode = -1; // 0 valid, 1 invalid, anything else: the validator did not run
    QString report;
};

// python3-jsonschema checks the schema itself, then the document on its standard input.
Validation validate(const QByteArray& document) {
    // Run with -c, the script finds the schema's path in sys.argv[1]. Exit code 3 keeps a missing
    // module apart from a refused document. An uncaught Python exception, such as the one
    // check_schema raises for a bad schema, also exits with 1, so a 1 means a refusal only once
    // the schema is known to load and pass; initTestCase() makes sure of that first.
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
    // Tracebacks go to the standard error stream; merging the channels brings them into the report
    // that the failing test prints.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral(BDFORGE_PYTHON3),
            {QStringLiteral("-c"), QLatin1String(script), schemaPath()});
    Validation v;
    // The exit code is still -1 here, which neither the tests for valid documents nor those for
    // refused ones accept.
    if (!p.waitForStarted()) {
        v.report = QStringLiteral("python3 cannot be started (" BDFORGE_PYTHON3 ")");
        return v;
    }
    p.write(document);
    // json.load(sys.stdin) reads to the end of the input. Without this close the script would wait
    // for more, and the wait below, which has no time limit, would not return.
    p.closeWriteChannel();
    p.waitForFinished(-1);
    // After a crash the process has no meaningful exit code, so -1 is used instead.
    v.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    v.report = QString::fromUtf8(p.readAll()).trimmed();
    return v;
}

// The JSON code blocks of a Markdown file.
QStringList jsonBlocks(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QString text = QString::fromUtf8(f.readAll());
    QStringList blocks;
    // The lazy `.*?` stops at the nearest closing fence; a greedy one would run from the first
    // block to the last fence in the file. The option lets the dot match line breaks, since the
    // blocks span several lines. The opening fence must be followed directly by "json" and a
    // newline.
    const QRegularExpression block(QStringLiteral("```json\\n(.*?)```"),
                                   QRegularExpression::DotMatchesEverythingOption);
    for (auto it = block.globalMatch(text); it.hasNext();)
        blocks << it.next().captured(1);
    return blocks;
}

// QVERIFY2 returns from the function it stands in. A file that cannot be opened therefore marks
// the running test as failed, but the caller carries on with its next line.
void writeFile(const QString& path, const QByteArray& data) {
    QFile f(path);
    QVERIFY2(f.open(QIODevice::WriteOnly), qPrintable(path));
    f.write(data);
}

} // namespace

// Qt Test calls initTestCase() first and skips the tests if it fails, then runs the slots in the
// order declared, each with a `_data` partner once per row. The field and command tests compare
// the loaded schema with the reader's own tables and messages; the others pass whole documents to
// validate(), which reads the schema file afresh.
class TestSchema : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void fieldsMatchTheCli();
    void commandsMatchTheCli();
    void examplesAreValid_data();
    void examplesAreValid();
    void refusedByBoth_data();
    void refusedByBoth();
    void acceptedByBoth();

private:
    // Filled by initTestCase() and just read after that.
    QJsonObject m_schema;
    // The folder given to the reader for the projects' files. acceptedByBoth() fills it, and it
    // runs last, so the folder is still empty during refusedByBoth().
    QTemporaryDir m_dir;
};

void TestSchema::initTestCase() {
    QString error;
    m_schema = readJson(schemaPath(), &error);
    QVERIFY2(!m_schema.isEmpty(), qPrintable(error));
    // A smallest valid project must pass before anything else runs. This shows that Python and its
    // module are there and that the schema itself is valid; without it, a broken schema would exit
    // with 1 and look like a correct refusal in refusedByBoth().
    const Validation v = validate("{\"titles\": [{\"video\": \"t.m2ts\"}]}");
    QVERIFY2(v.exitCode == 0, qPrintable(v.report));
}

// Every object the schema closes is one the reader checks field by field, with
// the same fields: a field added to the reader needs its line in the schema.
void TestSchema::fieldsMatchTheCli() {
    QVector<ClosedObject> objects;
    collect(m_schema, m_schema, {}, QString(), QStringLiteral("(top level)"), &objects);
    QStringList paths;
    for (const ClosedObject& o : objects)
        paths << (o.cliPath.isEmpty() ? QStringLiteral("(top level)") : o.cliPath);
    // These objects must be found by name, or the comparison below could pass with little or
    // nothing to compare, for instance after the schema is restructured in a way collect() does
    // not follow.
    for (const char* expected :
         {"(top level)", "titles[0]", "menus[0]", "menus[0].buttons[0]",
          "menus[0].buttons[0].neighbours", "menus[0].buttons[0].commands[0]"})
        QVERIFY2(paths.contains(QLatin1String(expected)),
                 qPrintable(QStringLiteral("%1 does not describe %2 as a closed object (found: %3)")
                                .arg(kSchemaName, QLatin1String(expected),
                                     paths.join(QStringLiteral(", ")))));

    // Differences are gathered and reported together, so one run shows everything that has to be
    // brought into line.
    QStringList problems;
    for (const ClosedObject& o : objects) {
        const QString where = o.cliPath.isEmpty() ? QStringLiteral("(top level)") : o.cliPath;
        QStringList cli;
        if (!fieldsTheCliAccepts(o, &cli)) {
            problems << QStringLiteral("%1: %2 (%3) closes this object, but the CLI does not "
                                       "report unknown fields there")
                            .arg(where, kSchemaName, o.schemaName);
            // Without the reader's list, the two loops below would report each field of the schema
            // as unknown to the CLI.
            continue;
        }
        // The two loops check both directions, so the lists must hold the same names but may
        // differ in order.
        for (const QString& f : cli)
            if (!o.fields.contains(f))
                problems << QStringLiteral("%1.%2: the CLI (tools/bdforge/project.cpp) accepts "
                                           "\"%2\", but %3 does not list it in %4; add it there")
                                .arg(where, f, kSchemaName, o.schemaName);
        for (const QString& f : o.fields)
            if (!cli.contains(f))
                problems << QStringLiteral("%1.%2: %3 lists \"%2\" in %4, but the CLI "
                                           "(tools/bdforge/project.cpp) does not accept it")
                                .arg(where, f, kSchemaName, o.schemaName);
    }
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
}

// The command names, and for each command its arguments in order with their ranges.
void TestSchema::commandsMatchTheCli() {
    const QJsonObject command = resolve(m_schema, QJsonObject{{"$ref", "#/$defs/command"}});
    const QJsonArray names =
        command.value("properties").toObject().value("cmd").toObject().value("enum").toArray();
    QStringList schemaNames;
    for (const QJsonValue& n : names)
        schemaNames << n.toString();
    QStringList cliNames;
    for (const bdcli::NavCommand& c : bdcli::navCommands())
        cliNames << QLatin1String(c.name);
    // Lists are compared, not sets: the schema's "enum" has to keep the order of navCommands()
    // too.
    QCOMPARE(schemaNames, cliNames);

    // Each "allOf" branch reads "if cmd is this constant, then args look like this". The map takes
    // the constant as its key and the "args" schema as its value; a second branch for the same
    // command would replace the first.
    QHash<QString, QJsonObject> argsOf;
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
    for (const bdcli::NavCommand& c : bdcli::navCommands()) {
        const QString name = QLatin1String(c.name);
        QVERIFY2(
            argsOf.contains(name),
            qPrintable(QStringLiteral("%1 has no arguments entry for %2").arg(kSchemaName, name)));
        // Arguments can be given in order or by name, so "oneOf" has an array form, described by
        // "prefixItems", and an object form, described by "properties". A form that is absent
        // leaves its container empty, which matches a command without arguments.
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
        // The counts are compared as well as the entries, because the loop below runs over the
        // CLI's arguments and would not notice an extra one in the schema.
        QCOMPARE(ordered.size(), c.argCount);
        QCOMPARE(named.size(), c.argCount);
        for (int i = 0; i < c.argCount; ++i) {
            // Ranges are compared by the name of the definition: a maximum of 4095 has to be
            // written as "#/$defs/upTo4095". The bound inside that definition is not looked at
            // here, so a new maximum needs a definition with the fitting name and the fitting
            // bound.
            const QString range = QStringLiteral("#/$defs/upTo%1").arg(c.args[i].max);
            const QString what = QStringLiteral("%1 argument %2 (%3)")
                                     .arg(name)
                                     .arg(i)
                                     .arg(QLatin1String(c.args[i].name));
            QVERIFY2(ordered.at(i).toObject().value("$ref").toString() == range,
                     qPrintable(what + QStringLiteral(": expected ") + range));
            // Looking the entry up by the CLI's argument name checks the name as well; a missing
            // entry gives an empty reference, which fails.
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
    // Without this, a README whose blocks no longer match the pattern in jsonBlocks() would go
    // unchecked without a failure.
    QVERIFY(!blocks.isEmpty());
    // The number in the row's name counts the JSON blocks from 0 in the order they stand in the
    // README.
    for (int i = 0; i < blocks.size(); ++i)
        QTest::addRow("examples/README.md block %d", i) << blocks[i].toUtf8();
}

// The examples go to the schema alone; the reader is not asked about them here.
void TestSchema::examplesAreValid() {
    QFETCH(QByteArray, document);
    const Validation v = validate(document);
    QVERIFY2(v.exitCode == 0, qPrintable(v.report));
}

// Projects the reader refuses for the field named, each refused by the schema too.
void TestSchema::refusedByBoth_data() {
    // `field` is the path the reader must name in its message, without the colon that follows it.
    QTest::addColumn<QString>("json");
    QTest::addColumn<QString>("field");
    // The fragments build on each other. `images` leaves out the position, so that rows about x
    // and y can give their own; `button` adds a valid position, so that the other rows have a
    // single thing wrong with them.
    const QString images = QStringLiteral(R"("selectedImage": "s.png", "activatedImage": "a.png")");
    const QString button = images + QStringLiteral(R"(, "x": 10, "y": 10)");
    // One menu with one button of `fields`.
    auto menuWith = [&](const QString& fields) {
        return QStringLiteral(R"({"titles": [{"video": "t.m2ts"}], "menus": [{"video": "m.m2ts",
            "buttons": [{%1}]}]})")
            .arg(fields);
    };
    // The text is appended to the fields of a finished button, so it has to begin with a comma.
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
    // The name is a single space, not an empty string: a name made of blanks alone has to be
    // refused as well.
    QTest::newRow("empty file name") << R"({"titles": [{"video": " "}]})"
                                     << "titles[0].video";
    QTest::newRow("subtitle line without codec")
        << R"({"titles": [{"video": "t.m2ts", "subtitles": ["s.srt"]}]})"
        << "titles[0].subtitles[0]";
    QTest::newRow("menu without buttons")
        << R"({"titles": [{"video": "t.m2ts"}], "menus": [{"video": "m.m2ts"}]})"
        << "menus[0].buttons";
    QString many;
    // The first button gets no comma before it, which keeps the list well-formed. The refusal must
    // come from the number of buttons, not from broken JSON, on which the Python script would also
    // exit with 1.
    for (int i = 0; i < 256; ++i)
        many += (i ? QStringLiteral(",{") : QStringLiteral("{")) + button + QLatin1Char('}');
    QTest::newRow("256 buttons")
        << QStringLiteral(
               R"({"titles": [{"video": "t.m2ts"}], "menus": [{"video": "m.m2ts", "buttons": [%1]}]})")
               .arg(many)
        << "menus[0].buttons";
    QTest::newRow("button without x")
        << menuWith(images + R"(, "y": 10)") << "menus[0].buttons[0].x";
    // 1920 is the first column beyond a page 1920 wide, whose columns run from 0 to 1919.
    QTest::newRow("x off the page")
        << menuWith(images + R"(, "x": 1920, "y": 10)") << "menus[0].buttons[0].x";
    QTest::newRow("y true") << menuWith(images + R"(, "x": 10, "y": true)")
                            << "menus[0].buttons[0].y";
    QTest::newRow("negative x") << menuWith(images + R"(, "x": -1, "y": 10)")
                                << "menus[0].buttons[0].x";
    // One more than 65535, the value acceptedByBoth() expects to pass.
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
    QTest::newRow("too few arguments") << command(R"({"cmd": "VM_Branch_JumpTitle", "args": [0]})")
                                       << "menus[0].buttons[0].commands[0].args";
    QTest::newRow("arguments to a command without")
        << command(R"({"cmd": "VM_Branch_Nop", "args": [0]})")
        << "menus[0].buttons[0].commands[0].args";
    // A named argument is reported as "args.valu", while one given in order is reported by its
    // index, as in "args[0]" below.
    QTest::newRow("unknown named argument")
        << command(R"({"cmd": "VM_Set_Move", "args": {"valu": 1}})")
        << "menus[0].buttons[0].commands[0].args.valu";
    QTest::newRow("argument out of range")
        << command(R"({"cmd": "VM_Set_Move", "args": [4096, 0, 0, 0]})")
        << "menus[0].buttons[0].commands[0].args[0]";
    QTest::newRow("flag as a string")
        << command(R"({"cmd": "VM_Branch_JumpTitle", "args": [0, "yes", 0]})")
        << "menus[0].buttons[0].commands[0].args[1]";
}

void TestSchema::refusedByBoth() {
    QFETCH(QString, json);
    QFETCH(QString, field);
    bdcli::Project project;
    QStringList errors;
    QVERIFY(!bdcli::parseProject(json.toUtf8(), m_dir.path(), &project, &errors));
    // The colon makes the match exact: "titles:" does not match a message that starts with
    // "titles[0].video:". The reader may report other errors too; one for the expected field is
    // enough.
    const QString head = field + QLatin1Char(':');
    QVERIFY2(std::any_of(errors.begin(), errors.end(),
                         [&](const QString& e) { return e.startsWith(head); }),
             qPrintable(errors.join(QLatin1Char('\n'))));
    const Validation v = validate(json.toUtf8());
    // Exactly 1 is asked for, not just any failure: 3 means the Python module is missing and -1
    // that the process did not start or crashed, and neither says anything about the document.
    QVERIFY2(v.exitCode == 1,
             qPrintable(QStringLiteral("exit %1: %2").arg(v.exitCode).arg(v.report)));
}

// A project using every form the reader takes passes both.
void TestSchema::acceptedByBoth() {
    // Four packets of 192 bytes, as an .m2ts file has them: 4 bytes of header, then a 188-byte
    // transport packet that starts with the sync byte 0x47. The loop sets it at offsets 4, 196,
    // 388 and 580 of the 768 bytes; the rest stays zero.
    QByteArray stream(4 * 192, '\0');
    for (int p = 0; p < 4; ++p)
        stream[p * 192 + 4] = 0x47;
    for (const char* name : {"t1.m2ts", "t2.m2ts", "menu.m2ts"})
        writeFile(m_dir.filePath(QLatin1String(name)), stream);
    writeFile(m_dir.filePath("subs.srt"), "1\n00:00:00,000 --> 00:00:01,000\nHi\n");
    writeFile(m_dir.filePath("music.wav"), "RIFF");
    // The size matters for the second button below: at x 1880 and y 1060 a picture of 40 by 20
    // ends exactly at 1920 by 1080, the edge of the page.
    QImage image(40, 20, QImage::Format_ARGB32);
    image.fill(qRgb(200, 0, 0));
    QVERIFY(image.save(m_dir.filePath("s.png")));
    QVERIFY(image.save(m_dir.filePath("a.png")));
    // Between them the entries cover numbers as decimal and hexadecimal text ("0x20" is 32,
    // "0xFFFF" is 65535), flags as true, false or 0, a null neighbour, and arguments by name, in
    // order, as an empty list or left out. The named form gives just one of the three arguments of
    // VM_Branch_JumpTitle. Keys with a leading underscore appear at several levels. When the
    // reader learns a new form, add it here.
    const QByteArray json = R"({
      "$schema": "project.schema.json",
      "_about": "every form",
      "titles": [
        {"video": "t1.m2ts", "_n": 1},
        {"video": "t2.m2ts", "subtitles": ["S_TEXT/UTF8, \"subs.srt\",fps=23.976,lang=eng"]}
      ],
      "menus": [{
        "video": "menu.m2ts", "audio": ["music.wav"], "_n": 2,
        "buttons": [
          {"selectedImage": "s.png", "activatedImage": "a.png", "x": 100, "y": "0x20",
           "selectValue": "65535", "autoAction": true, "_n": 3,
           "neighbours": {"up": 1, "down": null, "_n": 4},
           "commands": [
             {"cmd": "VM_Branch_JumpTitle", "args": {"titleIndex": 1}, "_n": 5},
             {"cmd": "VM_Branch_JumpObject", "args": [2, 2, 7]},
             {"cmd": "VM_Branch_JumpTitle", "args": ["0xFFFF", false, 0]},
             {"cmd": "VM_SetSystem_Still_Off"},
             {"cmd": "VM_Branch_Nop", "args": []}
           ]},
          {"selectedImage": "s.png", "activatedImage": "a.png", "x": 1880, "y": 1060}
        ]
      }]
    })";
    bdcli::Project project;
    QStringList errors;
    // The file names in the project are relative, so the reader gets the folder where the files
    // were written above.
    QVERIFY2(bdcli::parseProject(json, m_dir.path(), &project, &errors),
             qPrintable(errors.join(QLatin1Char('\n'))));
    const Validation v = validate(json);
    QVERIFY2(v.exitCode == 0, qPrintable(v.report));
}

// No window system is needed: QImage can fill and save pictures without a GUI application.
QTEST_GUILESS_MAIN(TestSchema)
#include "tst_schema.moc"
