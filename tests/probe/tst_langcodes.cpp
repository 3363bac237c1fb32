// Language tables and track identifiers of the media probe.
#include <bdforge/probe/langcodes.h>

#include <QtTest>

#include <cstring>

namespace {

// The codes of the full table in their fixed order.
const char* const kCodes =
    "ace, ach, ada, ady, aar, afh, afr, afa, ain, aka, akk, alb, sqi, ale, alg, tut, amh, "
    "anp, apa, ara, arg, arc, arp, arn, arw, arm, hye, rup, art, asm, ast, ath, aus, bar, "
    "map, ava, ave, awa, aym, aze, ban, bat, bal, bam, bai, bad, bnt, bas, bak, eus, eus, "
    "btk, bej, bel, bem, ben, ber, bho, bih, bik, bin, bis, byn, bos, bra, bre, bug, bul, "
    "bua, bur, mya, cad, car, cat, cau, ceb, cel, cai, chg, cmc, cha, che, chr, chy, chb, "
    "nya, chi, zho, chn, cho, chu, chk, chv, nwc, syc, cop, cor, cos, cre, mus, crp, cpe, "
    "cpf, cpp, crh, scr, hrv, cus, cze, ces, dak, dan, dar, day, del, chp, din, div, doi, "
    "dgr, dra, dua, dut, nld, dum, dyu, dzo, efi, egy, eka, elx, eng, enm, ang, myv, epo, "
    "est, ewe, ewo, fan, fat, fao, fij, fil, fin, fiu, fon, fre, fra, frm, fro, frs, frr, "
    "fry, fur, ful, gaa, glg, lug, gay, gba, gez, geo, kat, ger, deu, gsw, nds, gmh, goh, "
    "gem, gil, gon, gor, got, grb, grc, gre, ell, kal, grn, guj, gwi, hai, hat, hau, haw, "
    "heb, her, hil, him, hin, hmo, hit, hmn, hun, hup, iba, ice, isl, ido, ibo, ijo, ilo, "
    "smn, inc, ine, ind, inh, ina, ile, iku, ipk, ira, gle, mga, sga, iro, ita, jpn, jav, "
    "jrb, jpr, kbd, kab, kac, xal, kam, kan, kau, krc, kaa, krl, kar, kas, csb, kaw, kaz, "
    "kha, khm, khi, kho, kik, kmb, kin, kir, tlh, kom, kon, kok, kor, kos, kpe, kro, kua, "
    "kum, kur, kru, kut, lad, lah, lam, lao, lat, lav, lez, lim, lin, lit, jbo, loz, lub, "
    "lua, lui, smj, lun, luo, lus, ltz, mac, mkd, mad, mag, mai, mak, mlg, may, msa, mal, "
    "mlt, mnc, mdr, man, mni, mno, glv, mao, mri, mar, chm, mah, mwr, mas, myn, men, mic, "
    "min, mwl, moh, mdf, mol, mkh, lol, mon, mos, mun, nah, nau, nav, nde, nbl, ndo, nap, "
    "new, nep, nia, nic, ssa, niu, nqo, nog, non, nai, sme, nor, nob, nno, nub, nym, nyn, "
    "nyo, nzi, oci, oji, ori, orm, osa, oss, oto, pal, pau, pli, pam, pag, pap, paa, per, "
    "fas, peo, phi, phn, pon, pol, por, pra, pro, pan, pus, que, roh, raj, rap, rar, roa, "
    "rum, ron, rom, run, rus, sal, sam, smi, smo, sad, sag, san, sat, srd, sas, sco, gla, "
    "sel, sem, scc, srp, srr, shn, sna, iii, scn, sid, sgn, bla, snd, sin, sit, sio, sms, "
    "den, sla, slo, slk, slv, sog, som, son, snk, wen, dsb, hsb, nso, sot, sai, alt, sma, "
    "spa, srn, suk, sux, sun, sus, swa, ssw, swe, syr, tgl, tah, tai, tgk, tmh, tam, tat, "
    "tel, ter, tet, tha, tib, bod, tig, tir, tem, tiv, tli, tpi, tkl, tog, ton, tsi, tso, "
    "tsn, tum, tup, tur, ota, tuk, tvl, tyv, twi, udm, uga, uig, ukr, umb, urd, uzb, vai, "
    "ven, vie, vol, vot, wak, wal, wln, war, was, wel, cym, wol, xho, sah, yao, yap, yid, "
    "yor, ypk, znd, zza, zap, zen, zha, zul, zun";

// Where the stored order is not alphabetical by name: the first code of each
// pair stands before the second although its name sorts after it.
const QList<QPair<QString, QString>> kOrderExceptions = {
    {"bra", "bre"}, {"nld", "dum"}, {"gsw", "nds"}, {"krc", "kaa"},
    {"niu", "nqo"}, {"nso", "sot"}, {"zza", "zap"},
};

// Column 1 of a table row holds the name and column 0 the code. There is no bounds check here or
// in codeAt, so callers must keep i between 0 and fullLangListSize - 1.
QString nameAt(int i) {
    return QString::fromLatin1(fullLangList[i][1]);
}
QString codeAt(int i) {
    return QString::fromLatin1(fullLangList[i][0]);
}

// Linear search by exact, case-sensitive text that returns the first hit. For "eus", which is
// stored twice in a row, this is the index of the upper row. The stored codes must not be null,
// since strcmp has no defined result for a null pointer.
int indexOfCode(const char* code) {
    for (int i = 0; i < fullLangListSize; ++i)
        if (std::strcmp(fullLangList[i][0], code) == 0)
            return i;
    return -1;
}

// An unknown code yields a null QString, which compares equal to an empty one. Expected names in
// the data rows therefore have to be non-empty, or a missing code would pass unnoticed.
QString storedName(const char* code) {
    const int i = indexOfCode(code);
    return i < 0 ? QString() : nameAt(i);
}

} // namespace

// Qt Test runs the private slots in declaration order. A slot whose name ends in _data is not a
// test itself: it fills the rows for the slot of the same name without the suffix, which then runs
// once per row. Renaming one of the two means renaming the other.
class TestLangCodes : public QObject {
    Q_OBJECT
private slots:
    void fullListCodes();
    void fullListNames();
    void fullListNames_data();
    void fullListQuotedEntries();
    void fullListOrder();
    void shortList();
    void codeOfName_data();
    void codeOfName();
    void trackID_data();
    void trackID();
};

void TestLangCodes::fullListCodes() {
    // The split needs a comma and a blank between any two codes, so the string pieces of kCodes
    // end in ", " wherever another piece follows. Without it two codes would fuse into one
    // element, and the size check below would fail.
    const QStringList expected = QString::fromLatin1(kCodes).split(QStringLiteral(", "));
    // Comes before the loop because a failed QCOMPARE leaves the function, so expected.at(i) is
    // never reached with an index past the end of the list.
    QCOMPARE(expected.size(), fullLangListSize);
    // Ties the separately declared size to the real number of rows. The cast is needed because
    // sizeof yields an unsigned type, while QCOMPARE wants both sides to have the same type.
    QCOMPARE(int(sizeof(fullLangList) / sizeof(fullLangList[0])), fullLangListSize);
    const QRegularExpression threeLower(QStringLiteral("^[a-z]{3}$"));
    for (int i = 0; i < fullLangListSize; ++i) {
        // The pointers are checked first because the following lines build strings from them. The
        // message is the row index, as a broken row may have no usable code to print.
        QVERIFY2(fullLangList[i][0] && fullLangList[i][1], qPrintable(QString::number(i)));
        QVERIFY2(threeLower.match(codeAt(i)).hasMatch(), qPrintable(codeAt(i)));
        // Compares position by position, so two swapped codes fail even though the set of codes is
        // unchanged. The order matters to callers: where several names match, the lookup tests
        // below expect the code that stands first.
        QCOMPARE(codeAt(i), expected.at(i));
    }
}

// The expected names are the raw table text, including the question marks and the double quotes
// that enclose some entries. A quote written as \" in a row is thus part of the name, not
// decoration.
void TestLangCodes::fullListNames_data() {
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("name");
    // Characters outside ASCII are stored as question marks.
    QTest::newRow("dum") << "dum"
                         << "Dutch, Middle (ca. 1050?1350)";
    QTest::newRow("enm") << "enm"
                         << "English, Middle (ca. 1100?1500)";
    QTest::newRow("ang") << "ang"
                         << "English, Old (ca. 450?1100)";
    QTest::newRow("frm") << "frm"
                         << "French, Middle (ca. 1400?1600)";
    QTest::newRow("fro") << "fro"
                         << "French, Old (842?ca. 1400)";
    QTest::newRow("gmh") << "gmh"
                         << "German, Middle High (ca. 1050?1500)";
    QTest::newRow("goh") << "goh"
                         << "German, Old High (ca. 750?1050)";
    QTest::newRow("gwi") << "gwi"
                         << "Gwich?in";
    QTest::newRow("mga") << "mga"
                         << "Irish, Middle (900?1200)";
    QTest::newRow("lui") << "lui"
                         << "Luise?o";
    QTest::newRow("nob") << "nob"
                         << "Norwegian Bokm?l";
    QTest::newRow("oci") << "oci"
                         << "\"Occitan (post 1500); Proven?al\"";
    QTest::newRow("peo") << "peo"
                         << "Persian, Old (ca. 600?400 BC)";
    QTest::newRow("pro") << "pro"
                         << "Proven?al, Old (to 1500)";
    QTest::newRow("ota") << "ota"
                         << "Turkish, Ottoman (1500?1928)";
    QTest::newRow("vol") << "vol"
                         << "Volap?k";
    // Apostrophes.
    QTest::newRow("gez") << "gez"
                         << "Ge'ez";
    QTest::newRow("nqo") << "nqo"
                         << "N'Ko";
    QTest::newRow("mic") << "mic"
                         << "\"Mi'kmaq; Micmac\"";
    QTest::newRow("zun") << "zun"
                         << "Zuni'";
    // Several names in one entry.
    QTest::newRow("spa") << "spa"
                         << "\"Spanish; Castilian\"";
    QTest::newRow("nds") << "nds"
                         << "\"German, Low; Low German; Saxon, Low; Low Saxon\"";
    QTest::newRow("nso") << "nso"
                         << "\"Sotho; Northern; Pedi; Sepedi\"";
    QTest::newRow("dut") << "dut"
                         << "\"Dutch; Flemish\"";
    QTest::newRow("nld") << "nld"
                         << "\"Dutch; Flemish\"";
    // Group entries and other names a caller may look for.
    QTest::newRow("tut") << "tut"
                         << "Altaic (Other)";
    QTest::newRow("afa") << "afa"
                         << "Afro-Asiatic (Other)";
    QTest::newRow("bar") << "bar"
                         << "Austro-Bavarian";
    QTest::newRow("bra") << "bra"
                         << "Brij Bhasha";
    QTest::newRow("eus") << "eus"
                         << "Basque";
    QTest::newRow("grc") << "grc"
                         << "Greek, Ancient (to 1453)";
    QTest::newRow("gre") << "gre"
                         << "Greek, Modern (1453)";
    QTest::newRow("krc") << "krc"
                         << "Karachay-Balkar";
    QTest::newRow("kaa") << "kaa"
                         << "Kara-Kalpak";
    QTest::newRow("mol") << "mol"
                         << "Moldavian";
    QTest::newRow("tlh") << "tlh"
                         << "Klingon";
    QTest::newRow("iii") << "iii"
                         << "Sichuan Yi";
    QTest::newRow("sot") << "sot"
                         << "Sotho, Southern";
}

void TestLangCodes::fullListNames() {
    // QFETCH finds the column whose name equals the variable name and requires the same type, so
    // these two lines must stay in step with the addColumn calls.
    QFETCH(QString, code);
    QFETCH(QString, name);
    QCOMPARE(storedName(code.toLatin1().constData()), name);
}

// Checks the form of the whole table, where fullListNames only samples it: printable ASCII, no
// outer blanks, and double quotes around exactly those names that list several alternatives.
void TestLangCodes::fullListQuotedEntries() {
    const QStringList quoted =
        QStringLiteral("ady rup ast byn cat nya chu nwc mus div dut nld nds gil kal hat "
                       "xal kua lim ltz mic nav new oci oss pan gla sin nso spa uig zza zha")
            .split(QLatin1Char(' '));
    // Guards the list above against an accidental edit, as a code dropped from it or run together
    // with its neighbour changes the count.
    QCOMPARE(quoted.size(), 33);
    for (int i = 0; i < fullLangListSize; ++i) {
        const QString name = nameAt(i);
        for (QChar c : name)
            QVERIFY2(c.unicode() >= 0x20 && c.unicode() < 0x7f, qPrintable(name));
        QVERIFY2(!name.isEmpty() && name == name.trimmed(), qPrintable(codeAt(i)));
        // The size test excludes a name made of a single double quote, which would both start and
        // end with one.
        const bool enclosed = name.size() > 1 && name.startsWith('"') && name.endsWith('"');
        // An equality, so it fails in both directions: for a listed code whose name has lost its
        // quotes and for an unlisted code whose name has gained them.
        QVERIFY2(enclosed == quoted.contains(codeAt(i)), qPrintable(codeAt(i) + ' ' + name));
        if (enclosed) {
            QVERIFY2(name.contains(QLatin1String("; ")), qPrintable(name));
            // Looks only between the outer quotes. "Dutch; Flemish" is 16 characters long with its
            // quotes, so mid(1, 14) leaves the 14 characters inside.
            QVERIFY2(!name.mid(1, name.size() - 2).contains('"'), qPrintable(name));
        } else {
            // A semicolon separates alternative names, so an unquoted name may not contain one.
            QVERIFY2(!name.contains('"') && !name.contains(';'), qPrintable(name));
        }
    }

    // Languages with two codes: the same name twice in a row, the first code first.
    const char* const pairs[][2] = {
        {"alb", "sqi"}, {"arm", "hye"}, {"bur", "mya"}, {"chi", "zho"}, {"scr", "hrv"},
        {"cze", "ces"}, {"dut", "nld"}, {"fre", "fra"}, {"geo", "kat"}, {"ger", "deu"},
        {"gre", "ell"}, {"ice", "isl"}, {"mac", "mkd"}, {"may", "msa"}, {"mao", "mri"},
        {"per", "fas"}, {"rum", "ron"}, {"scc", "srp"}, {"slo", "slk"}, {"tib", "bod"},
        {"wel", "cym"}, {"eus", "eus"},
    };
    for (const auto& pair : pairs) {
        const int first = indexOfCode(pair[0]);
        // Makes sure that the code exists and has a row after it, because the next two checks read
        // row first + 1.
        QVERIFY2(first >= 0 && first + 1 < fullLangListSize, pair[0]);
        // For the pair "eus", "eus" indexOfCode returns the upper of the two rows, so this
        // compares the lower one, as for pairs with different codes.
        QCOMPARE(codeAt(first + 1), QString::fromLatin1(pair[1]));
        QCOMPARE(nameAt(first + 1), nameAt(first));
    }
}

void TestLangCodes::fullListOrder() {
    // Alphabetical by unquoted name, apart from the known exceptions; catches a
    // misspelt or misplaced name.
    for (int i = 0; i + 1 < fullLangListSize; ++i) {
        // The quotes go before comparing because a double quote sorts ahead of the letters and
        // would pull the quoted names out of place.
        const QString a = nameAt(i).remove('"');
        const QString b = nameAt(i + 1).remove('"');
        // Exceptions are looked up as neighbouring pairs in stored order. A row inserted between
        // the two codes of a pair means that kOrderExceptions has to change too.
        const bool exception = kOrderExceptions.contains(qMakePair(codeAt(i), codeAt(i + 1)));
        // Fails for an unlisted pair out of order and also for a listed pair that is in order, so
        // the exception list cannot go stale. For krc and kaa, "Karachay-Balkar" and "Kara-Kalpak"
        // first differ at 'c' against '-'; 'c' is greater, the comparison is positive, and the
        // pair has to be listed. Equal names give 0 and count as ordered.
        QVERIFY2((a.compare(b, Qt::CaseInsensitive) > 0) == exception,
                 qPrintable(codeAt(i) + ' ' + a + " / " + codeAt(i + 1) + ' ' + b));
    }
}

// The short list has its own choice of codes: Dutch is "nld" here, while looking up "Dutch" by
// name gives "dut" from the full table.
void TestLangCodes::shortList() {
    const char* const expected[][2] = {
        {"chi", "Chinese"},   {"nld", "\"Dutch; Flemish\""},
        {"eng", "English"},   {"fin", "Finnish"},
        {"fre", "French"},    {"ger", "German"},
        {"ita", "Italian"},   {"jpn", "Japanese"},
        {"nor", "Norwegian"}, {"por", "Portuguese"},
        {"rus", "Russian"},   {"spa", "\"Spanish; Castilian\""},
        {"swe", "Swedish\""},
    };
    // 13 is also the number of rows in expected, which the loop indexes in parallel, so a language
    // added to the table needs both changed.
    QCOMPARE(int(sizeof(shortLangList) / sizeof(shortLangList[0])), 13);
    for (int i = 0; i < shortLangListSize; ++i) {
        QCOMPARE(QString::fromLatin1(shortLangList[i][0]), QString::fromLatin1(expected[i][0]));
        QCOMPARE(QString::fromLatin1(shortLangList[i][1]), QString::fromLatin1(expected[i][1]));
    }
}

void TestLangCodes::codeOfName_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("code");
    QTest::newRow("whole name") << "English"
                                << "eng";
    QTest::newRow("lower case") << "english"
                                << "eng";
    QTest::newRow("upper case") << "ENGLISH"
                                << "eng";
    // "fre" and "fra" carry the same name in adjacent rows, and the one stored first is the
    // answer.
    QTest::newRow("bibliographic before terminology") << "French"
                                                      << "fre";
    QTest::newRow("german") << "German"
                            << "ger";
    QTest::newRow("chinese") << "Chinese"
                             << "chi";
    // The input only has to be the start of a stored name, and the opening quote of "Dutch;
    // Flemish" does not get in the way.
    QTest::newRow("prefix of several names") << "Dutch"
                                             << "dut";
    QTest::newRow("spanish") << "Spanish"
                             << "spa";
    QTest::newRow("whole quoted name") << "Spanish; Castilian"
                                       << "spa";
    // "Greek" begins both "Greek, Ancient (to 1453)" and "Greek, Modern (1453)". The ancient form
    // stands first in the table, so a caller who wants the modern one has to give more of the
    // name, as in the next row.
    QTest::newRow("ancient before modern") << "Greek"
                                           << "grc";
    QTest::newRow("modern greek") << "Greek, Modern (1453)"
                                  << "gre";
    QTest::newRow("croatian") << "Croatian"
                              << "scr";
    QTest::newRow("serbian") << "Serbian"
                             << "scc";
    QTest::newRow("northern sotho first") << "Sotho"
                                          << "nso";
    QTest::newRow("southern sotho") << "Sotho, Southern"
                                    << "sot";
    QTest::newRow("stored with apostrophe") << "Zuni"
                                            << "zun";
    QTest::newRow("klingon") << "Klingon"
                             << "tlh";
    // Even one letter counts as a prefix, and "gaa" is the first row whose name starts with G.
    QTest::newRow("single letter") << "G"
                                   << "gaa";
    QTest::newRow("whole name before longer") << "Norwegian"
                                              << "nor";
    // Both rows hold the same code text, so this does not tell which of the two was found.
    QTest::newRow("twice stored") << "Basque"
                                  << "eus";
    QTest::newRow("swedish") << "Swedish"
                             << "swe";
    // The input stops just before the question mark in the stored "Volap?k" and so still matches.
    // The real spelling in the next row differs from the stored text at that character and finds
    // nothing.
    QTest::newRow("question mark prefix") << "Volap"
                                          << "vol";
    QTest::newRow("non-ascii letter") << QString::fromUtf8("Volapük") << "";
    // The input is not trimmed: a blank before or after the name takes part in the comparison and
    // prevents a match.
    QTest::newRow("leading blank") << " English"
                                   << "";
    QTest::newRow("trailing blank") << "English "
                                    << "";
    QTest::newRow("unknown") << "Elvish"
                             << "";
    // An empty string is a prefix of every name, yet the expected answer is no code rather than
    // the first row of the table.
    QTest::newRow("empty") << ""
                           << "";
}

void TestLangCodes::codeOfName() {
    QFETCH(QString, name);
    QFETCH(QString, code);
    const char* result = lang2code(name);
    // No match is reported as an empty string, never as null. This needs its own check, because
    // fromLatin1 turns a null pointer into a null QString, which would compare equal to the empty
    // code expected in those rows.
    QVERIFY(result != nullptr);
    QCOMPARE(QString::fromLatin1(result), code);
    if (!code.isEmpty()) {
        // Points into the table: the caller may keep it.
        bool inTable = false;
        // Compares addresses, not text: a copy of the right code in a temporary or shared buffer
        // would pass the check above but fail here.
        for (const auto& entry : fullLangList)
            inTable = inTable || entry[0] == result;
        QVERIFY(inTable);
    }
}

void TestLangCodes::trackID_data() {
    QTest::addColumn<QString>("id");
    QTest::addColumn<int>("track");
    QTest::newRow("pid") << "4113" << 4113;
    QTest::newRow("one") << "1" << 1;
    QTest::newRow("trailing number") << "Track 2" << 2;
    // Only the run of decimal digits at the end counts and the prefix is not read as hexadecimal,
    // so the result is 1011 and not 4113.
    QTest::newRow("hex text") << "0x1011" << 1011;
    // The text ends in a parenthesis, not a digit, so the number at the front is ignored.
    QTest::newRow("ends in parenthesis") << "4113 (0x1011)" << 0;
    QTest::newRow("empty") << "" << 0;
    // The minus sign is kept, so results can be negative.
    QTest::newRow("negative") << "-5" << -5;
    QTest::newRow("largest") << "2147483647" << 2147483647;
    // One more than the largest 32-bit int of the row above. A number that does not fit gives 0
    // instead of a wrapped or clamped value.
    QTest::newRow("too large") << "2147483648" << 0;
    QTest::newRow("trailing too large") << "Track 99999999999" << 0;
    QTest::newRow("no digits") << "Video" << 0;
    // In a regular expression a plain $ also matches before a final line feed, so this row pins
    // down that the digits must be the very last characters.
    QTest::newRow("line feed after digits") << "Track 2\n" << 0;
    // The result is the same as for text without a usable number, so a caller cannot tell the two
    // apart from the return value.
    QTest::newRow("zero") << "0" << 0;
}

void TestLangCodes::trackID() {
    QFETCH(QString, id);
    QFETCH(int, track);
    QCOMPARE(extractTrackID(id), track);
}

// Runs the tests under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestLangCodes)
#include "tst_langcodes.moc"
