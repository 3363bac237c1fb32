/*
 * Checks the navigation command encoders byte by byte, then the decoder against the same commands.
 * One table pairs an encoder call with its 12 expected bytes; one test runs the call on a guarded
 * buffer, and a second ignores the call, decodes the expected bytes and encodes them again. A
 * smaller table encodes a few commands and compares the decoded fields by number, which catches a
 * decoder and shared encoder that agree with each other on a wrong layout.
 */
#include <bdforge/bdnav/navcmd.h>
#include <bdforge/bdnav/navinsn.h>

#include <QtTest>

#include <cstring>

// Each row calls one encoder into a buffer full of 0xAA and names the 12 bytes it
// must leave there; the expected bytes are written out from the instruction tables.
using Encode = int (*)(unsigned char*);
// The table stores the function pointer in a QVariant, so the type must be known to Qt's meta-type
// system before addColumn and QFETCH can use it.
Q_DECLARE_METATYPE(Encode)

class TestNavCmd : public QObject {
    Q_OBJECT
private slots:
    void encode_data();
    void encode();
    // Shares the encoder table, so a row added there is tested in both directions. The encoder
    // column simply goes unread in this test.
    void roundTrip_data() { encode_data(); }
    void roundTrip();
    void decodedFields_data();
    void decodedFields();
};

// The lambda captures nothing, which is what lets it convert to a plain function pointer; the call
// may therefore use constants and the buffer, which must be spelled o. The cast is needed because
// the stream operator deduces the column type from its argument, and a closure type would not
// match the Encode column. fromHex skips blanks, so the hex may be grouped freely.
#define ROW(name, call, hex)                                                                       \
    QTest::newRow(name) << static_cast<Encode>([](unsigned char* o) { return call; })              \
                        << QByteArray::fromHex(hex)

// The expected bytes are one 32-bit command word followed by two 32-bit operands, high byte first.
// Byte 0 packs operand count (3 bits), group (2) and sub-group (3): 0x42 is 010 00 010, so two
// operands, group 0, sub-group 2. In byte 1, 0x80 marks the first operand as immediate and 0x40
// the second, with the branch option in the low bits. Byte 2 holds the compare option and byte 3
// the set option.
void TestNavCmd::encode_data() {
    QTest::addColumn<Encode>("encoder");
    QTest::addColumn<QByteArray>("expected");

    // Branch, GoTo sub-group.
    ROW("Nop", VM_Branch_Nop(o), "000000000000000000000000");
    ROW("GoTo line 1", VM_Branch_GoTo(1, 0, 77, o), "208100000000000100000000");
    ROW("GoTo register 5", VM_Branch_GoTo(9, 1, 5, o), "200100000000000500000000");
    // Register numbers are cut to 12 bits, so 0x1005 gives the same command as register 5 in the
    // row above.
    ROW("GoTo register above 4095", VM_Branch_GoTo(9, 1, 0x1005, o), "200100000000000500000000");
    ROW("Break", VM_Branch_Break(o), "000200000000000000000000");

    // Branch, Jump sub-group.
    ROW("JumpObject 0x1234", VM_Branch_JumpObject(0x1234, 0, 7, o), "218000000000123400000000");
    ROW("JumpObject register, flag 1 names a PSR", VM_Branch_JumpObject(9, 1, 0x0A5, o),
        "21000000800000a500000000");
    // A flag of 2 selects the register form just as 1 does, since the immediate bit stays clear,
    // but bit 31 of the operand is not set. That bit is what tells a PSR from a GPR.
    ROW("JumpObject register, flag 2 names a GPR", VM_Branch_JumpObject(9, 2, 0x0A5, o),
        "21000000000000a500000000");
    ROW("JumpTitle index 0xFFFF is title 0", VM_Branch_JumpTitle(0xFFFF, 0, 0, o),
        "218100000000000000000000");
    // The index counts from 0 and the command's title number from 1, so the encoder adds one in 16
    // bits: 0 becomes 1, and 0xFFFF wraps to 0. The register form takes the number as given.
    ROW("JumpTitle index 0 is title 1", VM_Branch_JumpTitle(0, 0, 0, o),
        "218100000000000100000000");
    ROW("JumpTitle register adds nothing", VM_Branch_JumpTitle(3, 1, 0x1005, o),
        "210100000000000500000000");
    ROW("CallObject 3", VM_Branch_CallObject(3, 0, 1, o), "218200000000000300000000");
    ROW("CallObject register 4095", VM_Branch_CallObject(3, 1, 0x0FFF, o),
        "2102000000000fff00000000");
    ROW("CallTitle index 4", VM_Branch_CallTitle(4, 0, 0, o), "218300000000000500000000");
    ROW("CallTitle register 4", VM_Branch_CallTitle(9, 1, 4, o), "210300000000000400000000");
    ROW("Resume", VM_Branch_Resume(o), "010400000000000000000000");

    // Branch, Play sub-group.
    ROW("Play_List 0xABCD", VM_Branch_Play_List(0xABCD, 0, 0, o), "22800000 0000abcd 00000000");
    ROW("Play_List register 100", VM_Branch_Play_List(1, 1, 100, o), "220000000000006400000000");
    ROW("Play_Item 1 at 300", VM_Branch_Play_Item(1, 300, 0, 5, 6, o), "42c10000000000010000012c");
    // One flag switches both operands to registers together. Each is then masked by itself: 0x2010
    // becomes 0x010, while 0x0102 already fits.
    ROW("Play_Item registers", VM_Branch_Play_Item(1, 2, 1, 0x2010, 0x0102, o),
        "420100000000001000000102");
    ROW("Play_Mark 0 at 2", VM_Branch_Play_Mark(0, 2, 0, 9, 9, o), "42c200000000000000000002");
    ROW("Play_Mark registers", VM_Branch_Play_Mark(7, 7, 1, 3, 4, o), "420200000000000300000004");
    ROW("Terminate", VM_Branch_Terminate(o), "020300000000000000000000");
    ROW("Link_Item 2", VM_Branch_Link_Item(2, 0, 0, o), "228400000000000200000000");
    ROW("Link_Item register 7", VM_Branch_Link_Item(2, 1, 7, o), "220400000000000700000000");
    ROW("Link_Mark 0xFFFF", VM_Branch_Link_Mark(0xFFFF, 0, 0, o), "22850000 0000ffff 00000000");
    ROW("Link_Mark register 8", VM_Branch_Link_Mark(1, 1, 8, o), "220500000000000800000000");

    // Compare: value1, value2, useRegister1, isPsr1, reg1, useRegister2, isPsr2, reg2.
    ROW("EQ 7 with 9", VM_Compare_EQ(7, 9, 0, 0, 0, 0, 0, 0, o), "48c00200 00000007 00000009");
    // Immediate and register operands can be mixed, so the two flags in byte 1 move independently:
    // 0x40 here leaves only the second operand immediate, and the first carries bit 31 for the
    // PSR.
    ROW("EQ PSR 10 with 9", VM_Compare_EQ(7, 9, 1, 1, 10, 0, 0, 0, o),
        "48400200 8000000a 00000009");
    ROW("BC two GPRs, register masked", VM_Compare_BC(0, 0, 1, 0, 0x123, 1, 0, 0x1FFF, o),
        "48000100 00000123 00000fff");
    // The first operand is a plain value here, so its PSR flag of 1 and register number 5 must
    // leave no trace: 0xBEEF is stored without bit 31.
    ROW("NE value with PSR", VM_Compare_NE(0xBEEF, 0, 0, 1, 5, 1, 1, 0x0F, o),
        "48800300 0000beef 8000000f");
    ROW("GE", VM_Compare_GE(1, 2, 0, 0, 0, 0, 0, 0, o), "48c00400 00000001 00000002");
    ROW("GT", VM_Compare_GT(0xFFFF, 0, 0, 0, 0, 0, 0, 0, o), "48c00500 0000ffff 00000000");
    ROW("LE", VM_Compare_LE(3, 4, 0, 0, 0, 0, 0, 0, o), "48c00600 00000003 00000004");
    // A PSR flag of 2 has a clear low bit and yields GPR 3; a flag of 3 has it set and yields PSR
    // 4, written as 0x80000004.
    ROW("LT, only the low bit of isPsr counts", VM_Compare_LT(0, 0, 1, 2, 3, 1, 3, 4, o),
        "48000700 00000003 80000004");

    // Set: value, useRegister, source register, destination register.
    ROW("Move 0 to GPR 101", VM_Set_Move(0, 0, 0, 101, o), "504000010000006500000000");
    // The destination is the last argument but the first operand. 101 (0x65) is the source and
    // lands in the second operand, 100 (0x64) in the first. The destination is a register in these
    // commands, so 0x80 in byte 1 stays clear.
    ROW("Move GPR 101 to GPR 100", VM_Set_Move(0, 1, 101, 100, o), "500000010000006400000065");
    ROW("Add keeps 12 bits of an immediate", VM_Set_Add(0x1234, 0, 0, 5, o),
        "504000030000000500000234");
    // Both numbers lose their top four bits: 0x1005 becomes 5 as source, and 0xF00A becomes 0x00A
    // as destination.
    ROW("Swap masks both registers", VM_Set_Swap(0, 1, 0x1005, 0xF00A, o),
        "500000020000000a00000005");
    ROW("Sub", VM_Set_Sub(0x0FFF, 0, 0, 1, o), "5040000400000001 00000fff");
    ROW("Mul register", VM_Set_Mul(0, 1, 2, 3, o), "500000050000000300000002");
    ROW("Div", VM_Set_Div(2, 0, 0, 4, o), "504000060000000400000002");
    ROW("Mod register", VM_Set_Mod(0, 1, 6, 5, o), "500000070000000500000006");
    ROW("Rnd", VM_Set_Rnd(100, 0, 0, 6, o), "504000080000000600000064");
    ROW("And", VM_Set_And(0x00F0, 0, 0, 7, o), "5040000900000007000000f0");
    ROW("Or register", VM_Set_Or(0, 1, 4095, 4094, o), "5000000a00000ffe00000fff");
    ROW("Xor", VM_Set_Xor(1, 0, 0, 8, o), "5040000b0000000800000001");
    ROW("Bit_Set", VM_Set_Bit_Set(31, 0, 0, 9, o), "5040000c000000090000001f");
    ROW("Bit_Clear register", VM_Set_Bit_Clear(0, 1, 10, 11, o), "5000000d0000000b0000000a");
    ROW("Shift_Left", VM_Set_Shift_Left(4, 0, 0, 12, o), "5040000e0000000c00000004");
    ROW("Shift_Right register", VM_Set_Shift_Right(0, 1, 13, 14, o), "5000000f0000000e0000000d");

    // SetSystem, stream settings.
    ROW("Audio stream 3", VM_SetSystem_Set_Audio_Stream(3, 0, 0x55, o),
        "51800001 80030000 00000000");
    // The audio number sits in the upper half of the first operand, with bit 31 set beside it.
    // Register 0x1123 is cut to 0x123 before the flag is added, giving 0x8123, so an oversized
    // number cannot spill into the flag bits.
    ROW("Audio stream register", VM_SetSystem_Set_Audio_Stream(3, 1, 0x1123, o),
        "51000001 81230000 00000000");
    // Text subtitles use the lower half of the same operand, with the flag in bit 15: 0x1234 is
    // cut to 0x234 and stored as 0x8234.
    ROW("TextST stream keeps 12 bits", VM_SetSystem_Set_TextST_Stream(0x1234, 0, 0, o),
        "51800001 00008234 00000000");
    ROW("TextST stream register", VM_SetSystem_Set_TextST_Stream(1, 1, 0x0FFF, o),
        "51000001 00008fff 00000000");
    ROW("TextST display on", VM_SetSystem_Set_TextST_Display(1, o), "51800001 00004000 00000000");
    ROW("TextST display off", VM_SetSystem_Set_TextST_Display(0, o), "51800001 00000000 00000000");
    // The result matches 5 shifted left by 6 and cut to one byte: 0x140 leaves 0x40.
    ROW("TextST display 5 keeps 8 bits", VM_SetSystem_Set_TextST_Display(5, o),
        "51800001 00004000 00000000");
    // Interactive graphics go in the upper half of the second operand and the angle in its lower
    // half, so the immediate flag is 0x40 rather than the 0x80 of the audio and subtitle rows.
    ROW("IG stream 2", VM_SetSystem_Set_IG_Stream(2, 0, 0, o), "51400001 00000000 80020000");
    ROW("IG stream register", VM_SetSystem_Set_IG_Stream(2, 1, 0x0456, o),
        "51000001 00000000 84560000");
    ROW("Angle 1", VM_SetSystem_Set_Angle_Stream(1, 0, 0, o), "51400001 00000000 00008001");
    ROW("Angle register", VM_SetSystem_Set_Angle_Stream(1, 1, 0x0F0F, o),
        "51000001 00000000 00008f0f");

    // SetSystem, timer and buttons.
    ROW("NV timer", VM_SetSystem_SetNVTimer(0x12, 0x3456, 0, 1, 2, o),
        "51c00002 00000012 00003456");
    ROW("NV timer registers", VM_SetSystem_SetNVTimer(0x12, 0x3456, 1, 0x1ABC, 0x0DEF, o),
        "51000002 00000abc 00000def");
    // The button flag (bit 31 of the first operand) is set, or players ignore it.
    ROW("Button page", VM_SetSystem_SetButton_Page(5, 0x1234, 0, 1, 2, o),
        "51c00003 80000234 00000005");
    // The arguments land in reverse order: the second register, 0x20, goes to the first operand
    // beside the flag, and the first register, 0x10, to the second operand.
    ROW("Button page registers", VM_SetSystem_SetButton_Page(5, 6, 1, 0x10, 0x20, o),
        "51000003 80000020 00000010");
    ROW("Enable button keeps 12 bits", VM_SetSystem_EnableButton(0x1001, 0, 0, o),
        "31800004 00000001 00000000");
    ROW("Enable button register", VM_SetSystem_EnableButton(1, 1, 0x0FFE, o),
        "31000004 00000ffe 00000000");
    ROW("Disable button", VM_SetSystem_DisableButton(3, 0, 0, o), "31800005 00000003 00000000");
    ROW("Disable button register", VM_SetSystem_DisableButton(3, 1, 9, o),
        "31000005 00000009 00000000");

    // SetSystem, secondary streams (byte sums kept to 8 bits).
    ROW("Secondary video, both flags", VM_SetSystem_SetSecondary_Video(2, 1, 1, 0x1F, 0, 0, o),
        "51800006 c08f0002 00000000");
    // With both flags at 0, byte 0 of the operand still holds 0x80, so that bit accompanies the
    // stream number and does not depend on the flags.
    ROW("Secondary video, no flags", VM_SetSystem_SetSecondary_Video(0xFF, 0, 0, 0, 0, 0, o),
        "51800006 800000ff 00000000");
    ROW("Secondary video register", VM_SetSystem_SetSecondary_Video(9, 0, 1, 3, 1, 0x1ABC, o),
        "51000006 80830abc 00000000");
    // The flags are multiplied in rather than tested. The first gives 0x80 + 2 * 0x40 = 0x100 and
    // the second 2 * 0x80 + 1 = 0x101; cut to a byte each they leave 0x00 and 0x01, so even the
    // stream's own 0x80 is lost.
    ROW("Secondary video, flags of 2", VM_SetSystem_SetSecondary_Video(7, 2, 2, 1, 0, 0, o),
        "51800006 00010007 00000000");
    ROW("Secondary audio", VM_SetSystem_SetSecondary_Audio(4, 1, 0, 0, o),
        "51400006 00000000 c0040000");
    ROW("Secondary audio register", VM_SetSystem_SetSecondary_Audio(4, 0, 1, 0x0ABC, o),
        "51000006 00000000 8abc0000");
    ROW("Secondary audio register above 4095", VM_SetSystem_SetSecondary_Audio(4, 0, 1, 0x1ABC, o),
        "51000006 00000000 8abc0000");
    ROW("PiP TextST, first flag", VM_SetSystem_Set_Pip_TextST(0x0123, 1, 0, 0, 0, o),
        "51400006 00000000 0000c123");
    // In the lower half of the second operand, 0x8000 goes with the stream number, 0x4000 with the
    // first flag and 0x2000 with the second: here 0x8000 + 0x2000 + 5 = 0xA005.
    ROW("PiP TextST, second flag", VM_SetSystem_Set_Pip_TextST(5, 0, 1, 0, 0, o),
        "51400006 00000000 0000a005");
    ROW("PiP TextST register, both flags", VM_SetSystem_Set_Pip_TextST(5, 1, 1, 1, 0x0F0F, o),
        "51000006 00000000 0000ef0f");
    ROW("PiP TextST keeps 12 bits", VM_SetSystem_Set_Pip_TextST(0x1FFF, 0, 0, 0, 0, o),
        "51400006 00000000 00008fff");

    // SetSystem without operands.
    ROW("PopUpMenu_Off", VM_SetSystem_PopUpMenu_Off(o), "110000070000000000000000");
    // No operands means a count of 0 in byte 0: 0x11 is 000 10 001, which is group 2, sub-group 1,
    // and the command is told apart by byte 3 alone.
    ROW("Still_On", VM_SetSystem_Still_On(o), "110000080000000000000000");
    ROW("Still_Off", VM_SetSystem_Still_Off(o), "110000090000000000000000");
}

#undef ROW

void TestNavCmd::encode() {
    QFETCH(Encode, encoder);
    QFETCH(QByteArray, expected);
    QCOMPARE(expected.size(), 12);

    // Four guard bytes after the command must stay untouched.
    unsigned char buffer[16];
    // The fill is not zero, so a byte the encoder skips shows up as aa in the comparison instead
    // of passing for a zero it should have written.
    std::memset(buffer, 0xAA, sizeof buffer);
    QCOMPARE(encoder(buffer), 1);
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(buffer), 12).toHex(' '), expected.toHex(' '));
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(buffer + 12), 4), QByteArray(4, char(0xAA)));
}

// Every encoder's command read back by the decoder and written again by the
// shared layout gives the same 12 bytes.
void TestNavCmd::roundTrip() {
    // The test starts from the hand-written bytes, not from an encoder's output, so an encoder
    // fault cannot hide or cause a failure here. Any set bit that the decoder drops makes the
    // comparison fail.
    QFETCH(QByteArray, expected);
    const auto* bytes = reinterpret_cast<const unsigned char*>(expected.constData());
    const bdforge::NavInstruction insn = bdforge::decodeNavInstruction(bytes);
    unsigned char again[12];
    bdforge::encodeNavInstruction(insn, again);
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(again), 12).toHex(' '), expected.toHex(' '));
}

using Fields = QVector<unsigned>; // opCount group subGroup imm1 imm2 branch cmp set dst src

void TestNavCmd::decodedFields_data() {
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<Fields>("fields");
    unsigned char o[12];
    // Copies the shared buffer into the row, so the next encoder call may overwrite it. The
    // encoder must therefore run directly before its row call.
    auto row = [&](const char* name, const Fields& f) {
        QTest::newRow(name) << QByteArray(reinterpret_cast<const char*>(o), 12) << f;
    };
    VM_Branch_Play_Item(3, 7, 0, 0, 0, o);
    row("Play_Item 3, 7", {2, 0, 2, 1, 1, 1, 0, 0, 3, 7});
    VM_Branch_Play_Mark(0, 0, 1, 0x123, 0x456, o);
    row("Play_Mark by registers", {2, 0, 2, 0, 0, 2, 0, 0, 0x123, 0x456});
    VM_Branch_JumpTitle(0, 0, 0, o);
    row("JumpTitle index 0", {1, 0, 1, 1, 0, 1, 0, 0, 1, 0});
    // Mixes an immediate with a PSR: the decoder has to return the second operand as 0x80000010,
    // with the PSR bit still in it and not split off.
    VM_Compare_LT(5, 0, 0, 0, 0, 1, 1, 0x10, o);
    row("Compare_LT 5, PSR16", {2, 1, 0, 1, 0, 0, 7, 0, 5, 0x80000010u});
    VM_Set_Shift_Right(9, 0, 0, 0x65, o);
    row("Shift_Right GPR101 by 9", {2, 2, 0, 0, 1, 0, 0, 15, 0x65, 9});
    VM_SetSystem_SetButton_Page(1, 4, 0, 0, 0, o);
    row("SetButton_Page", {2, 2, 1, 1, 1, 0, 0, 3, 0x80000004u, 1});
    // A command without operands still decodes all fields, with both operands zero.
    VM_SetSystem_Still_Off(o);
    row("Still_Off", {0, 2, 1, 0, 0, 0, 0, 9, 0, 0});
}

void TestNavCmd::decodedFields() {
    QFETCH(QByteArray, command);
    QFETCH(Fields, fields);
    const bdforge::NavInstruction d =
        bdforge::decodeNavInstruction(reinterpret_cast<const unsigned char*>(command.constData()));
    // The order must follow the comment on Fields, because the expected lists are matched by
    // position.
    const Fields got{d.opCount,   d.group,  d.subGroup, d.immOp1, d.immOp2,
                     d.branchOpt, d.cmpOpt, d.setOpt,   d.dst,    d.src};
    QCOMPARE(got, fields);
}

QTEST_GUILESS_MAIN(TestNavCmd)
#include "tst_navcmd.moc"
