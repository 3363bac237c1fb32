#include <bdforge/project/menugen.h>

#include <bdforge/project/chapters.h>
#include <bdforge/project/menulayout.h>
#include <bdforge/project/navcommands.h>
#include <bdforge/project/textbutton.h>
#include <bdforge/project/tracks.h>
#include <bdforge/project/videoframe.h>

#include <bdforge/authoring/bdmixinfo.h>
#include <bdforge/bdnav/discnumbering.h>
#include <bdforge/bdnav/navbuild_p.h>
#include <bdforge/prepare/prepare_p.h>
#include <bdforge/probe/langcodes.h>

#include <QFile>
#include <QFont>
#include <QFontMetrics>
#include <QJsonObject>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace bdforge {
namespace {

// Bands of the page: the heading's at the top, the page buttons' at the bottom,
// both inside the part of the picture every television shows.
constexpr int kSafeMargin = 54;
constexpr int kHeadingBand = 190;
constexpr int kPageButtonBand = 150;

QFont headingFont(const ButtonStyle& style) {
    QFont font(style.font);
    font.setPixelSize(qMax(8, style.size * 3 / 2));
    font.setBold(true);
    return font;
}

QString where(const QString& menu, const char* key) {
    return menu + QLatin1Char('.') + QLatin1String(key);
}

ButtonSpec generatedButton(GeneratedButton kind) {
    ButtonSpec b;
    b.generated = kind;
    b.selectValue = 0xFFFF; // no number selects it
    return b;
}

// A text button that shows page `page`.
ButtonSpec pageButton(GeneratedButton kind, const QString& label, const ButtonStyle& style,
                      const QSize& size, int page) {
    ButtonSpec b = generatedButton(kind);
    b.label = label;
    b.style = style;
    b.normalImage = drawTextButton(label, style, ButtonState::Normal, size);
    b.selectedImage = drawTextButton(label, style, ButtonState::Selected, size);
    b.activatedImage = drawTextButton(label, style, ButtonState::Activated, size);
    QString unused;
    addButtonCommand(&b, ButtonCommand{QStringLiteral("showPage"), {unsigned(page)}}, &unused);
    return b;
}

QSize pictureSize(const ButtonSpec& b) {
    return b.selectedImage.size()
        .expandedTo(b.activatedImage.size())
        .expandedTo(b.normalImage.size());
}

// The layout moved into `area`: its default anchor, the page's centre, becomes
// the area's centre.
MenuLayoutSpec layoutIn(MenuLayoutSpec layout, const QRect& area) {
    const MenuLayoutSpec plain;
    if (layout.anchor == plain.anchor && layout.x == plain.x && layout.y == plain.y) {
        layout.x = area.center().x();
        layout.y = area.center().y();
    }
    return layout;
}

bool placePage(const MenuLayoutSpec& layout, const QRect& area, const QVector<int>& members,
               MenuSpec* m, PlacedButtons* placed) {
    QVector<QSize> sizes;
    for (int i : members)
        sizes << pictureSize(m->buttons[i]);
    *placed = placeButtons(layoutIn(layout, area), sizes);
    return area.contains(placed->block);
}

// The neighbours placeButtons gave, by menu index; the buttons' own stay.
void applyPlacement(const PlacedButtons& placed, const QVector<int>& members,
                    const QVector<QVector<bool>>& given, MenuSpec* m) {
    for (int k = 0; k < members.size(); ++k) {
        ButtonSpec& b = m->buttons[members[k]];
        b.x = placed.positions[k].x();
        b.y = placed.positions[k].y();
        const Neighbours& n = placed.neighbours[k];
        int* sides[] = {&b.up, &b.down, &b.left, &b.right};
        const int values[] = {n.up, n.down, n.left, n.right};
        for (int s = 0; s < 4; ++s)
            if (!given[members[k]][s])
                *sides[s] = members[values[s]];
    }
}

BD_COMMAND setTimer(unsigned short value) {
    return nav::setRegister(BD_MENU_TIMER_REGISTER, value);
}

bool onlyTurnsPages(const ButtonSpec& b) {
    for (const ButtonCommand& c : b.commandList)
        if (c.name != QLatin1String("showPage"))
            return false;
    return true;
}

// The encoded commands again with the pages moved by `shift`; the list by name
// keeps the project's pages.
void encodeAgain(ButtonSpec* b, int shift) {
    b->commands.clear();
    b->commandSources.clear();
    for (int k = 0; k < b->commandList.size(); ++k) {
        ButtonCommand c = b->commandList[k];
        if (c.name == QLatin1String("showPage") && !c.args.isEmpty())
            c.args[0] += unsigned(shift);
        QVector<BD_COMMAND> encoded;
        QString unused;
        encodeButtonCommand(c, &encoded, &unused);
        b->commands += encoded;
        b->commandSources += QVector<int>(encoded.size(), k);
    }
}

// The register and value a choice button sets ("setAudio" or "setSubtitle"
// by language, or subtitles off); false for other buttons.
bool choiceOf(const ButtonSpec& b, unsigned* reg, unsigned* value) {
    for (const ButtonCommand& c : b.commandList) {
        const bool audio = c.name == QLatin1String("setAudio");
        if (!audio && c.name != QLatin1String("setSubtitle"))
            continue;
        *reg = audio ? BD_AUDIO_CHOICE_REGISTER : BD_SUBTITLE_CHOICE_REGISTER;
        if (c.args.value(0) == NavChoiceOff) {
            *value = BD_SUBTITLE_OFF;
            return true;
        }
        if (c.args.size() == 2 && c.args[1] <= 0xFFFF) {
            *value = c.args[1];
            return true;
        }
    }
    return false;
}

// A menu with a time-out, or one that marks the current choices, opens on a
// hidden page 0 whose one button acts at once. It shows page 1, the first of
// the menu's own (whose marker, if it has one, marks the choices); with a
// time-out it notes that the menu is on screen, and when the player comes back
// to page 0 (after the time without a key, or when the background starts
// again) it runs the time-out button's commands instead. Every button that
// leaves the menu clears the note first.
// With `pageRegister`, every button that turns the page notes the page there
// first, and the hidden page turns to the page noted when there is one.
void addOpeningPage(MenuSpec* m, unsigned pageRegister) {
    const bool timed = m->timeout > 0;
    for (ButtonSpec& b : m->buttons) {
        ++b.page;
        encodeAgain(&b, 1);
        if (timed && !onlyTurnsPages(b)) {
            b.commands.prepend(setTimer(0));
            b.commandSources.prepend(-1);
        }
        if (!pageRegister)
            continue;
        for (const ButtonCommand& c : std::as_const(b.commandList))
            if (c.name == QLatin1String("showPage") && !c.args.isEmpty()) {
                b.commands.prepend(nav::setRegister(pageRegister, c.args[0] + 1));
                b.commandSources.prepend(-1);
                break;
            }
    }
    ButtonSpec opening = generatedButton(GeneratedButton::Timer);
    opening.page = 0;
    opening.autoAction = true;
    const int index = m->buttons.size();
    opening.up = opening.down = opening.left = opening.right = index;
    QVector<BD_COMMAND>& cmds = opening.commands;
    int gotoAt = -1;
    if (timed) {
        cmds << nav::ifEqual(BD_MENU_TIMER_REGISTER, 1);
        gotoAt = cmds.size();
        cmds << nav::goTo(0); // the jump, once its target is known
        cmds << setTimer(1);
    }
    // The page kept, else the first. Each page change is followed by a break
    // for players that go on with the commands after one.
    if (pageRegister) {
        cmds << nav::ifEqual(pageRegister, 0);
        const int toFirst = cmds.size();
        cmds << nav::goTo(0) << nav::turnToPageIn(pageRegister) << nav::endCommands();
        cmds[toFirst] = nav::goTo(size_t(cmds.size()));
    }
    QString unused;
    QVector<BD_COMMAND> show;
    encodeButtonCommand(ButtonCommand{QStringLiteral("showPage"), {1u}}, &show, &unused);
    cmds << show << nav::endCommands();
    if (timed) {
        cmds[gotoAt] = nav::goTo(size_t(cmds.size()));
        // The time-out button's own commands, its clearing of the note first.
        cmds << m->buttons[m->timeoutButton].commands;
    }
    opening.commandSources = QVector<int>(cmds.size(), -1);
    m->buttons << opening;
    ++m->pageCount;
}

// A tick in the style's text colour over a dark edge, half as tall as the
// button it marks.
QImage drawChoiceMark(const ButtonStyle& style, int buttonHeight) {
    const int side = qBound(16, buttonHeight / 2, 72) & ~1;
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath tick;
    tick.moveTo(side * 0.16, side * 0.54);
    tick.lineTo(side * 0.40, side * 0.78);
    tick.lineTo(side * 0.84, side * 0.22);
    const qreal width = side / 7.0;
    p.setPen(QPen(QColor(0, 0, 0, 200), width + side / 10.0, Qt::SolidLine, Qt::RoundCap,
                  Qt::RoundJoin));
    p.drawPath(tick);
    p.setPen(QPen(style.normal.text, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(tick);
    p.end();
    return image.convertToFormat(QImage::Format_ARGB32);
}

QRect pictureRect(const ButtonSpec& b) {
    return QRect(QPoint(b.x, b.y), pictureSize(b));
}

// A choice button and the mark beside it.
struct ChoiceMark {
    int button;
    int mark;
    unsigned reg;
    unsigned value;
};

// Beside every choice button a mark, left of it where there is room, else
// right of it; a button with room on neither side goes unmarked (it is still
// selected when the menu opens on its choice). Every page with choices gets a
// hidden marker button to open on.
QVector<ChoiceMark> addChoiceMarks(MenuSpec* m) {
    QVector<ChoiceMark> marks;
    const int count = m->buttons.size();
    const QRect page(0, 0, BD_MENU_PAGE_WIDTH, BD_MENU_PAGE_HEIGHT);
    QVector<int> pages;
    for (int i = 0; i < count; ++i) {
        ChoiceMark c{i, -1, 0, 0};
        const ButtonSpec& b = m->buttons[i];
        if (b.generated != GeneratedButton::None || !choiceOf(b, &c.reg, &c.value))
            continue;
        if (!pages.contains(b.page))
            pages << b.page;
        const QRect own = pictureRect(b);
        const QImage tick = drawChoiceMark(b.label.isEmpty() ? m->style : b.style, own.height());
        const int gap = qMax(8, tick.width() / 3);
        const int y = own.center().y() - tick.height() / 2;
        for (const int x : {own.left() - gap - tick.width(), own.right() + 1 + gap}) {
            const QRect at(QPoint(x, y), tick.size());
            bool free = page.contains(at);
            for (int k = 0; free && k < m->buttons.size(); ++k)
                free = m->buttons[k].page != b.page || !pictureRect(m->buttons[k]).intersects(at);
            if (!free)
                continue;
            ButtonSpec mark = generatedButton(GeneratedButton::ChoiceMark);
            mark.page = b.page;
            mark.x = at.x();
            mark.y = at.y();
            // Shown only in the normal state: with no selected picture a
            // pointer over it does not take the selection from the buttons.
            mark.normalImage = tick;
            c.mark = m->buttons.size();
            mark.up = mark.down = mark.left = mark.right = c.mark;
            m->buttons << mark;
            break;
        }
        marks << c;
    }
    for (int p : std::as_const(pages)) {
        ButtonSpec marker = generatedButton(GeneratedButton::Marker);
        marker.page = p;
        marker.autoAction = true;
        const int index = m->buttons.size();
        marker.up = marker.down = marker.left = marker.right = index;
        m->buttons << marker;
    }
    return marks;
}

// The commands of the marks, once the pages are final. A marker shows the
// marks of the choices held in the registers, then selects the button of the
// audio choice, else the subtitle one, else the button the page would open on:
// worked out in a register and selected by one command at the end, as players
// differ in whether selecting ends a button's commands. A choice button, after
// its own commands, shows its mark and hides the others of its kind on the
// page. Enable-button works on the page shown, so both run there.
void addChoiceMarkCommands(MenuSpec* m, const QVector<ChoiceMark>& marks) {
    for (int i = 0; i < m->buttons.size(); ++i) {
        ButtonSpec& marker = m->buttons[i];
        if (marker.generated != GeneratedButton::Marker)
            continue;
        const int page = marker.page;
        QVector<BD_COMMAND>& cmds = marker.commands;
        for (const ChoiceMark& c : marks)
            if (c.mark >= 0 && m->buttons[c.button].page == page)
                cmds << nav::ifEqual(c.reg, c.value) << nav::showButton(c.mark, true);
        int fallback = m->buttons.value(m->defaultButton).page == page ? m->defaultButton : -1;
        for (int k = 0; fallback < 0 && k < m->buttons.size(); ++k) {
            const GeneratedButton kind = m->buttons[k].generated;
            if (m->buttons[k].page == page &&
                (kind == GeneratedButton::None || kind == GeneratedButton::PreviousPage ||
                 kind == GeneratedButton::NextPage))
                fallback = k;
        }
        cmds << nav::setRegister(BD_MENU_SELECT_REGISTER, uint32_t(qMax(0, fallback)));
        // The last one that holds wins: subtitles first, audio over them.
        for (unsigned reg : {BD_SUBTITLE_CHOICE_REGISTER, BD_AUDIO_CHOICE_REGISTER})
            for (const ChoiceMark& c : marks)
                if (c.reg == reg && m->buttons[c.button].page == page)
                    cmds << nav::ifEqual(c.reg, c.value)
                         << nav::setRegister(BD_MENU_SELECT_REGISTER, uint32_t(c.button));
        cmds << nav::selectButtonInRegister(BD_MENU_SELECT_REGISTER);
        marker.commandSources = QVector<int>(cmds.size(), -1);
    }
    for (const ChoiceMark& c : marks) {
        ButtonSpec& b = m->buttons[c.button];
        for (const ChoiceMark& other : marks)
            if (other.mark >= 0 && other.reg == c.reg && m->buttons[other.button].page == b.page) {
                b.commands << nav::showButton(other.mark, other.value == c.value);
                b.commandSources << -1;
            }
    }
}

// The height of a band at the page's edge for a heading or page buttons of
// `height`: the usual one where they fit in it, else as tall as they are and a
// gap.
int bandFor(int usual, int height) {
    return kSafeMargin + height < usual ? usual : kSafeMargin + height + kSafeMargin / 3;
}

// The page without the heading's band and the page buttons' band (none where
// their height is 0).
QRect contentArea(int headingHeight, int pageButtonHeight) {
    QRect area(kSafeMargin, kSafeMargin, BD_MENU_PAGE_WIDTH - 2 * kSafeMargin,
               BD_MENU_PAGE_HEIGHT - 2 * kSafeMargin);
    if (headingHeight > 0)
        area.setTop(bandFor(kHeadingBand, headingHeight));
    if (pageButtonHeight > 0)
        area.setBottom(BD_MENU_PAGE_HEIGHT - bandFor(kPageButtonBand, pageButtonHeight) - 1);
    return area;
}

} // namespace

QString previousPageLabel() {
    return QStringLiteral("Previous");
}

QString nextPageLabel() {
    return QStringLiteral("Next");
}

QImage drawHeading(const QString& text, const ButtonStyle& style) {
    const QFont font = headingFont(style);
    const QFontMetrics metrics(font);
    const int shadow = qMax(2, style.size / 12);
    const int pad = shadow * 2;
    const QSize size(qMin(metrics.horizontalAdvance(text) + 2 * pad, int(BD_MENU_PAGE_WIDTH)),
                     metrics.height() + 2 * pad);
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setFont(font);
    const QRect box(pad, pad, size.width() - 2 * pad, metrics.height());
    p.setPen(QColor(0, 0, 0, 200));
    p.drawText(box.translated(shadow, shadow), Qt::AlignCenter, text);
    p.setPen(style.normal.text);
    p.drawText(box, Qt::AlignCenter, text);
    p.end();
    return image.convertToFormat(QImage::Format_ARGB32);
}

void drawThumbnailButton(const QImage& frame, const QString& label, const ButtonStyle& style,
                         int thumbnailWidth, QImage* normal, QImage* selected, QImage* activated) {
    const int border = qMax(3, style.outlineWidth + 3);
    const QSize box(thumbnailWidth, (thumbnailWidth * 9 / 16) & ~1);
    const QImage picture = fitFrame(frame, box);
    QFont font(style.font);
    font.setPixelSize(qMax(8, style.size * 3 / 4));
    font.setBold(style.bold);
    const QFontMetrics metrics(font);
    const int labelHeight = label.isEmpty() ? 0 : metrics.height() + style.padding / 2;
    const QSize size(box.width() + 2 * border, box.height() + 2 * border + labelHeight);
    auto draw = [&](ButtonState state) {
        const StateColours& c = style.colours(state);
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::TextAntialiasing);
        // The frame, framed: the normal state in the outline colour, the others
        // in their fill colour, which stands out.
        const QColor edge = state == ButtonState::Normal ? c.outline : c.fill;
        p.fillRect(QRect(0, 0, size.width(), box.height() + 2 * border), edge);
        p.drawImage(border, border, picture);
        if (!label.isEmpty()) {
            const QRect text(0, box.height() + 2 * border, size.width(), labelHeight);
            if (state != ButtonState::Normal) {
                QPainterPath path;
                path.addRoundedRect(QRectF(text), style.radius / 2.0, style.radius / 2.0);
                p.fillPath(path, c.fill);
            }
            p.setFont(font);
            p.setPen(QColor(0, 0, 0, 180));
            if (state == ButtonState::Normal)
                p.drawText(text.translated(2, 2), Qt::AlignCenter,
                           metrics.elidedText(label, Qt::ElideRight, size.width()));
            p.setPen(c.text);
            p.drawText(text, Qt::AlignCenter,
                       metrics.elidedText(label, Qt::ElideRight, size.width()));
        }
        p.end();
        return image.convertToFormat(QImage::Format_ARGB32);
    };
    *normal = draw(ButtonState::Normal);
    *selected = draw(ButtonState::Selected);
    *activated = draw(ButtonState::Activated);
}

bool makeThumbnailButton(ButtonSpec* b, const QVector<TitleSpec>& titles, QString* problem) {
    const ThumbnailSpec& t = b->thumbnail;
    if (t.title < 0 || t.title >= titles.size()) {
        *problem = QStringLiteral("title %1 is not on the disc (titles 0 to %2)")
                       .arg(t.title)
                       .arg(titles.size() - 1);
        return false;
    }
    const TitleSpec& title = titles[t.title];
    // Chapter c runs from its start to the next one's.
    QVector<qint64> starts = title.chapters;
    if (starts.isEmpty() || starts.first() != 0)
        starts.prepend(0);
    qint64 from = 0, to = -1;
    if (t.chapter >= 0) {
        if (t.chapter >= starts.size()) {
            *problem = QStringLiteral("title %1 has %2 chapter(s) (0 to %3), not %4")
                           .arg(t.title)
                           .arg(starts.size())
                           .arg(starts.size() - 1)
                           .arg(t.chapter);
            return false;
        }
        from = starts[t.chapter];
        to = t.chapter + 1 < starts.size() ? starts[t.chapter + 1] : -1;
    }
    QImage frame;
    const bool ok = t.atMs >= 0 ? videoFrameAt(title.video, from + t.atMs, &frame, problem)
                                : thumbnailFrame(title.video, from, to, &frame, problem);
    if (!ok)
        return false;
    QImage normal, selected, activated;
    drawThumbnailButton(frame, b->label, b->style, t.width, &normal, &selected, &activated);
    b->normalImage = normal;
    b->selectedImage = selected;
    b->activatedImage = activated;
    return true;
}

namespace {

QJsonObject textButtonJson(const QString& label, const QJsonObject& command) {
    return QJsonObject{{QStringLiteral("label"), label},
                       {QStringLiteral("commands"), QJsonArray{command}}};
}

QJsonObject backButton(int back) {
    return textButtonJson(QStringLiteral("Back"),
                          QJsonObject{{QStringLiteral("cmd"), QStringLiteral("showMenu")},
                                      {QStringLiteral("menu"), back}});
}

} // namespace

QJsonArray chapterButtonsJson(const QVector<TitleSpec>& titles, int title, int back) {
    QJsonArray buttons;
    if (title < 0 || title >= titles.size())
        return buttons;
    const QVector<qint64>& chapters = titles[title].chapters;
    const int count = chapterMarks(chapters);
    for (int c = 0; c < count; ++c)
        buttons.append(QJsonObject{
            {QStringLiteral("thumbnail"),
             QJsonObject{{QStringLiteral("title"), title}, {QStringLiteral("chapter"), c}}},
            {QStringLiteral("label"), QStringLiteral("Chapter %1").arg(c + 1)},
            {QStringLiteral("commands"),
             QJsonArray{QJsonObject{{QStringLiteral("cmd"), QStringLiteral("playChapter")},
                                    {QStringLiteral("title"), title},
                                    {QStringLiteral("chapter"), c}}}}});
    if (back >= 0)
        buttons.append(backButton(back));
    return buttons;
}

bool trackLanguages(const QString& video, QStringList* audio, QStringList* subtitles) {
    AVFormatContext* fmt = nullptr;
    std::string message;
    if (prep::openInput(QFile::encodeName(video).toStdString(), &fmt, &message) != 0)
        return false;
    avformat_find_stream_info(fmt, nullptr);
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
        const AVStream* st = fmt->streams[i];
        const AVDictionaryEntry* lang = av_dict_get(st->metadata, "language", nullptr, 0);
        const QString code = lang ? QString::fromLatin1(lang->value).toLower() : QString();
        if (st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
            *audio << code;
        else if (st->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE)
            *subtitles << code;
    }
    avformat_close_input(&fmt);
    return true;
}

QString languageName(const QString& code) {
    for (const auto& entry : fullLangList)
        if (code == QLatin1String(entry[0])) {
            QString name = QString::fromLatin1(entry[1]);
            name.remove(QLatin1Char('"'));
            return name.section(QStringLiteral("; "), 0, 0);
        }
    return code;
}

namespace {

// The languages of the audio and subtitle tracks a title's disc streams carry:
// its lists where it gives them (an entry's own language, else its track's),
// else every track of its video; tsMuxeR lines after them.
void carriedLanguages(const TitleSpec& t, QStringList* audio, QStringList* subtitles) {
    QStringList a, s;
    trackLanguages(t.video, &a, &s);
    if (!t.audioListed) {
        *audio = a;
    } else {
        for (const AudioSpec& e : t.audio) {
            QString lang = e.lang;
            if (lang.isEmpty() && e.source >= 0) {
                lang = a.value(e.source);
            } else if (lang.isEmpty()) {
                QStringList fileAudio, unused;
                trackLanguages(e.file, &fileAudio, &unused);
                lang = fileAudio.value(0);
            }
            *audio << lang;
        }
    }
    bool entries = false;
    for (const SubtitleSpec& sub : t.subtitles)
        entries = entries || sub.line.isEmpty();
    if (!entries)
        *subtitles = s;
    for (const SubtitleSpec& sub : t.subtitles) {
        const QString lang = subtitleTrackLanguage(sub);
        *subtitles << (lang.isEmpty() && sub.line.isEmpty() && sub.source >= 0 ? s.value(sub.source)
                                                                               : lang);
    }
}

} // namespace

QJsonArray languageButtonsJson(const QVector<TitleSpec>& titles, int back) {
    QStringList audio, subtitles;
    for (const TitleSpec& t : titles) {
        QStringList a, s;
        carriedLanguages(t, &a, &s);
        for (const QString& l : a)
            if (l.size() == 3 && !audio.contains(l))
                audio << l;
        for (const QString& l : s)
            if (l.size() == 3 && !subtitles.contains(l))
                subtitles << l;
    }
    QJsonArray buttons;
    for (const QString& l : audio)
        buttons.append(
            textButtonJson(QStringLiteral("Audio: %1").arg(languageName(l)),
                           QJsonObject{{QStringLiteral("cmd"), QStringLiteral("setAudio")},
                                       {QStringLiteral("language"), l}}));
    for (const QString& l : subtitles)
        buttons.append(
            textButtonJson(QStringLiteral("Subtitles: %1").arg(languageName(l)),
                           QJsonObject{{QStringLiteral("cmd"), QStringLiteral("setSubtitle")},
                                       {QStringLiteral("language"), l}}));
    buttons.append(
        textButtonJson(QStringLiteral("Subtitles off"),
                       QJsonObject{{QStringLiteral("cmd"), QStringLiteral("setSubtitle")},
                                   {QStringLiteral("off"), true}}));
    if (back >= 0)
        buttons.append(backButton(back));
    return buttons;
}

QRect menuContentArea(bool heading, bool pageButtons) {
    return contentArea(heading ? 1 : 0, pageButtons ? 1 : 0);
}

bool expandMenu(MenuSpec* m, const QString& menuField, QStringList* problems) {
    return expandMenu(m, menuField, 0, problems);
}

bool expandMenu(MenuSpec* m, const QString& menuField, unsigned pageRegister,
                QStringList* problems) {
    const int before = problems->size();
    const int own = m->buttons.size();
    const bool heading = !m->heading.trimmed().isEmpty();
    const QString layoutField = where(menuField, "layout");

    // Neighbours a button gave itself are kept: a side at its own index is one
    // left to the layout (the reader's default).
    QVector<QVector<bool>> given(own, QVector<bool>(4, false));
    for (int i = 0; i < own; ++i) {
        const ButtonSpec& b = m->buttons[i];
        const int sides[] = {b.up, b.down, b.left, b.right};
        for (int s = 0; s < 4; ++s)
            given[i][s] = sides[s] != i;
    }

    QVector<QVector<int>> pages;
    if (m->explicitPages) {
        pages.resize(m->pageCount);
        for (int i = 0; i < own; ++i)
            pages[qBound(0, m->buttons[i].page, m->pageCount - 1)].append(i);
    } else {
        QVector<int> all;
        for (int i = 0; i < own; ++i)
            all << i;
        pages << all;
    }

    // Page buttons: "Previous" and "Next" in a row at the bottom, one size.
    const QSize navSize = textButtonSize(previousPageLabel(), m->style)
                              .expandedTo(textButtonSize(nextPageLabel(), m->style));
    const QImage headingPicture = heading ? drawHeading(m->heading, m->style) : QImage();
    const int headingHeight = heading ? headingPicture.height() : 0;
    if (m->layout.kind != LayoutKind::None) {
        PlacedButtons placed;
        if (!m->explicitPages &&
            !placePage(m->layout, contentArea(headingHeight, 0), pages[0], m, &placed)) {
            // Spread over pages: as many as fit beside the page buttons.
            const QRect area = contentArea(headingHeight, navSize.height());
            const QVector<int> all = pages[0];
            int fit = all.size() - 1;
            for (; fit > 0; --fit)
                if (placePage(m->layout, area, all.mid(0, fit), m, &placed))
                    break;
            if (fit == 0) {
                problems->append(layoutField + QStringLiteral(": a single button does not fit "
                                                              "in the page"));
                return false;
            }
            pages.clear();
            for (int start = 0; start < all.size(); start += fit)
                pages << all.mid(start, fit);
            if (pages.size() > int(kMaxButtonPage + 1)) {
                problems->append(where(menuField, "buttons") +
                                 QStringLiteral(": %1 pages are needed; a menu holds at most %2")
                                     .arg(pages.size())
                                     .arg(kMaxButtonPage + 1));
                return false;
            }
        }
        const bool paged = pages.size() > 1;
        for (int p = 0; p < pages.size(); ++p) {
            if (pages[p].isEmpty())
                continue;
            const QRect area = contentArea(headingHeight, paged ? navSize.height() : 0);
            if (!placePage(m->layout, area, pages[p], m, &placed)) {
                problems->append(
                    layoutField +
                    QStringLiteral(": the buttons of page %1 take %2x%3 pixels from (%4, %5), "
                                   "which does not fit in the part of the page left for them "
                                   "(%6x%7 from (%8, %9))")
                        .arg(p)
                        .arg(placed.block.width())
                        .arg(placed.block.height())
                        .arg(placed.block.x())
                        .arg(placed.block.y())
                        .arg(area.width())
                        .arg(area.height())
                        .arg(area.x())
                        .arg(area.y()));
                continue;
            }
            applyPlacement(placed, pages[p], given, m);
        }
    }
    if (problems->size() != before)
        return false;
    m->pageCount = pages.size();
    for (int p = 0; p < pages.size(); ++p)
        for (int i : pages[p])
            m->buttons[i].page = p;

    const bool paged = pages.size() > 1;
    for (int p = 0; p < pages.size(); ++p) {
        QVector<int> nav;
        if (paged && p > 0) {
            nav << m->buttons.size();
            m->buttons << pageButton(GeneratedButton::PreviousPage, previousPageLabel(), m->style,
                                     navSize, p - 1);
        }
        if (paged && p + 1 < pages.size()) {
            nav << m->buttons.size();
            m->buttons << pageButton(GeneratedButton::NextPage, nextPageLabel(), m->style, navSize,
                                     p + 1);
        }
        if (!nav.isEmpty()) {
            MenuLayoutSpec row;
            row.kind = LayoutKind::Row;
            row.anchor = QStringLiteral("bottom");
            row.x = BD_MENU_PAGE_WIDTH / 2;
            row.y = BD_MENU_PAGE_HEIGHT - kSafeMargin;
            row.spacing = 2 * navSize.height();
            QVector<QSize> sizes(nav.size(), navSize);
            const PlacedButtons placed = placeButtons(row, sizes);
            const QVector<int>& content = pages[p];
            for (int k = 0; k < nav.size(); ++k) {
                ButtonSpec& b = m->buttons[nav[k]];
                b.page = p;
                b.x = placed.positions[k].x();
                b.y = placed.positions[k].y();
                b.left = nav[placed.neighbours[k].left];
                b.right = nav[placed.neighbours[k].right];
                // Up to the page's last button, down wraps to its first.
                b.up = content.isEmpty() ? nav[k] : content.last();
                b.down = content.isEmpty() ? nav[k] : content.first();
            }
            // From the page's buttons, moving down past the last row leads to
            // the page buttons (the next page's first).
            const int target = nav.last();
            for (int i : content) {
                ButtonSpec& b = m->buttons[i];
                const int down = b.down;
                if (down == i || m->buttons[down].y <= b.y)
                    b.down = target;
            }
            for (int i : content) {
                ButtonSpec& b = m->buttons[i];
                const int up = b.up;
                if (up != i && m->buttons[up].y >= b.y &&
                    m->buttons[up].generated == GeneratedButton::None)
                    b.up = target;
            }
        }
        if (heading) {
            const int index = m->buttons.size();
            ButtonSpec h = generatedButton(GeneratedButton::Heading);
            h.page = p;
            // Shown in every state: a pointer over it changes nothing.
            h.normalImage = headingPicture;
            h.selectedImage = headingPicture;
            h.x = (BD_MENU_PAGE_WIDTH - headingPicture.width()) / 2;
            h.y = kSafeMargin + qMax(0, (kHeadingBand - kSafeMargin - headingPicture.height()) / 2);
            h.up = h.down = h.left = h.right = index;
            m->buttons << h;
        }
    }
    if (m->pageCount < 2)
        pageRegister = 0;
    const QVector<ChoiceMark> marks = m->markChoices ? addChoiceMarks(m) : QVector<ChoiceMark>();
    const int opening = m->timeout > 0 || m->markChoices || pageRegister ? 1 : 0;
    if (m->buttons.size() + opening > BD_MENU_MAX_BUTTONS) {
        problems->append(where(menuField, "buttons") +
                         QStringLiteral(": with the heading and page buttons the menu has %1 "
                                        "buttons; a menu holds at most %2")
                             .arg(m->buttons.size() + opening)
                             .arg(BD_MENU_MAX_BUTTONS));
        return false;
    }

    if (m->timeout > 0) {
        if (m->timeoutButton < 0 || m->timeoutButton >= own)
            problems->append(where(menuField, "timeoutButton") +
                             QStringLiteral(": must be from 0 to %1, got %2")
                                 .arg(own - 1)
                                 .arg(m->timeoutButton));
        else if (m->buttons[m->timeoutButton].commands.isEmpty())
            problems->append(
                where(menuField, "timeoutButton") +
                QStringLiteral(": button %1 has no commands to run").arg(m->timeoutButton));
        else if (m->pageCount >= int(kMaxButtonPage + 1))
            problems->append(where(menuField, "timeout") +
                             QStringLiteral(": the time-out takes a page of its own, and the "
                                            "menu has all 255 already"));
    }
    if (problems->size() != before)
        return false;

    // showPage must name a page of this menu.
    for (int i = 0; i < own; ++i) {
        const ButtonSpec& b = m->buttons[i];
        for (int c = 0; c < b.commandList.size(); ++c)
            if (b.commandList[c].name == QLatin1String("showPage") &&
                b.commandList[c].args.value(0) >= unsigned(m->pageCount))
                problems->append(QStringLiteral("%1.buttons[%2].commands[%3].page: the menu has "
                                                "%4 page(s) (0 to %5), not %6")
                                     .arg(menuField)
                                     .arg(i)
                                     .arg(c)
                                     .arg(m->pageCount)
                                     .arg(m->pageCount - 1)
                                     .arg(b.commandList[c].args.value(0)));
    }
    if (problems->size() != before)
        return false;
    if (opening)
        addOpeningPage(m, pageRegister);
    addChoiceMarkCommands(m, marks);
    return true;
}

} // namespace bdforge
