// The resource pack: every resource path the sources use, the pictures' sizes,
// the emoticon list and the two string tables.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFontDatabase>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QRegularExpression>
#include <QSet>
#include <QXmlStreamReader>
#include <map>
#include <set>
#include <string>

#include "brannic/lang/MultiLang.h"
#include "support/WindowTestKit.h"

namespace
{
// Every text of the program's sources (code and designer forms) below src/.
std::map<QString, QString> ProgramSources()
{
    // Keys are full file paths and values are the UTF-8 text; files that fail to open are skipped
    // without error.
    std::map<QString, QString> out;
    QDirIterator it(testsupport::SourceFolder() + "/src", {"*.cpp", "*.h", "*.ui"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
    {
        QFile f(it.next());
        if (f.open(QIODevice::ReadOnly))
            out[f.fileName()] = QString::fromUtf8(f.readAll());
    }
    return out;
}

QByteArray ReadResource(const QString& path)
{
    QFile f(path);
    // Gives an empty array when the path cannot be opened, so callers must check the parsed result
    // and not the read.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A string table's entries, read on their own (name attribute -> text).
std::map<std::string, std::string> ReadTable(const QString& path)
{
    // Only <string> elements are taken; a repeated name keeps the last text. A parse error fails
    // the test, but the entries read before it are still returned.
    std::map<std::string, std::string> out;
    QXmlStreamReader xml(ReadResource(path));
    while (!xml.atEnd())
        if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == QLatin1String("string"))
        {
            const std::string key = xml.attributes().value("name").toString().toStdString();
            out[key] = xml.readElementText().toStdString();
        }
    EXPECT_FALSE(xml.hasError()) << path.toStdString() << ": " << xml.errorString().toStdString();
    return out;
}

std::set<std::string> Keys(const std::map<std::string, std::string>& table)
{
    std::set<std::string> keys;
    for (const auto& kv : table) keys.insert(kv.first);
    return keys;
}
}  // namespace

// Runs first: with "-en" the program loads no table, and every text is its key.
TEST(ResourcePack, WithoutTheTablesEveryTextIsItsEnglishKey)
{
    testsupport::GuiApp();
    // With no table loaded, trans must hand back its argument unchanged.
    EXPECT_STREQ(ORLUTIL::MultiLang::get(0)->trans("Cancel"), "Cancel");
    EXPECT_STREQ(ORLUTIL::MultiLang::get(0)->trans("Stop streaming and leave the channel?"),
                 "Stop streaming and leave the channel?");
}

TEST(ResourcePack, LoadedTablesShowThaiOverEnglishKeys)
{
    testsupport::LoadStringTablesOnce();
    // After loading, the current language is "th" and "en" is the default.
    EXPECT_STREQ(ORLUTIL::MultiLang::getLang(), "th");
    EXPECT_STREQ(ORLUTIL::MultiLang::getDefaultLang(), "en");
    EXPECT_EQ(QString::fromUtf8(ORLUTIL::MultiLang::get(0)->trans("Cancel")), QString::fromUtf8("ยกเลิก"));
    EXPECT_EQ(QString::fromUtf8(ORLUTIL::MultiLang::get(0)->trans("OK")), QString::fromUtf8("ตกลง"));
    // A key no table holds still shows as written.
    EXPECT_STREQ(ORLUTIL::MultiLang::get(0)->trans("no such text"), "no such text");
}

TEST(ResourcePack, EveryResourcePathOfTheSourcesIsInThePack)
{
    testsupport::GuiApp();
    // Matches paths under the three resource prefixes and stops at the first character outside
    // letters, digits, underscore, dot, slash, percent and hyphen, such as a closing quote;
    // allowing percent lets "%1" placeholders through.
    const QRegularExpression ref(QStringLiteral(":/(style|files|eicon)/[A-Za-z0-9_./%-]*"));
    std::set<QString> paths;
    for (const auto& src : ProgramSources())
        for (auto m = ref.globalMatch(src.second); m.hasNext();) paths.insert(m.next().captured(0));
    // A path known to be used must turn up, so a scan that found nothing cannot pass by having no
    // paths to check.
    ASSERT_TRUE(paths.count(":/style/style/statsbar_ic_close.png")) << "the scan found none of the known paths";
    for (const QString& path : paths)
    {
        // A trailing slash marks a folder prefix that code joins with names at run time, so only
        // the folder itself is checked.
        if (path.endsWith('/'))
        {
            EXPECT_TRUE(QDir(path).exists()) << path.toStdString();
            continue;
        }
        // "%1" stands for a level 1 to 4 (family badges, gift banners).
        const QStringList expanded = path.contains("%1")
                                         ? QStringList{path.arg(1), path.arg(2), path.arg(3), path.arg(4)}
                                         : QStringList{path};
        for (const QString& p : expanded) EXPECT_TRUE(QFile::exists(p)) << p.toStdString();
    }
}

TEST(ResourcePack, PicturesHaveTheirStatedSizes)
{
    testsupport::GuiApp();
    // Strips give their frame count times the frame size: spend_level is 40 badges of 28 by 14,
    // and each gift animation is 21 frames of 188 square.
    const struct
    {
        const char* name;
        int w, h;
    } sizes[] = {
        {"statsbar_ic_close", 20, 20},    {"statsbar_ic_mini", 20, 20},       {"statsbar_ic_big", 20, 20},
        {"statsbar_ic_setting", 20, 20},  {"statsbar_ic_tolvane", 30, 30},    {"element_line", 3, 19},
        {"title_ic_hot", 30, 30},         {"ic_online", 20, 20},              {"kestova_icon", 90, 90},
        {"element_ic_arrow", 20, 20},     {"giftbar_ic_arrow", 20, 20},       {"djroom_bg_head1", 74, 74},
        {"djroom_bg_head_small", 42, 42}, {"djroom_ic_power_1x", 28, 30},     {"room_ic_following", 3, 3},
        {"room_ic_followed", 3, 3},       {"bg_gift_tips", 304, 80},          {"giftbanner_bg_1", 300, 34},
        {"giftbanner_bg_2", 300, 34},     {"giftbanner_bg_3", 300, 34},       {"giftbanner_bg_4", 300, 34},
        {"giftbanner_head_ic_default", 34, 34}, {"ic_mission_complete", 71, 55}, {"family_badge_1", 56, 16},
        {"family_badge_4", 56, 16},       {"ic_live", 50, 20},                {"spend_level", 40 * 28, 14},
        {"gift_animation_lvl3", 21 * 188, 188}, {"gift_animation_lvl4", 21 * 188, 188},
        {"menu_ic_hot_default", 20, 20},  {"menu_ic_star", 20, 20},
    };
    for (const auto& s : sizes)
    {
        const QImage img(QString(":/style/style/%1.png").arg(s.name));
        EXPECT_EQ(img.size(), QSize(s.w, s.h)) << s.name;
    }
    // Nothing of the pack is an empty picture.
    for (const QString& name : QDir(":/style/style").entryList())
    {
        // Every file in the folder must decode and have at least one pixel with nonzero alpha; the
        // scan stops at the first drawn pixel.
        const QImage img(":/style/style/" + name);
        ASSERT_FALSE(img.isNull()) << name.toStdString();
        bool drawn = false;
        for (int y = 0; y < img.height() && !drawn; ++y)
            for (int x = 0; x < img.width() && !drawn; ++x) drawn = qAlpha(img.pixel(x, y)) != 0;
        EXPECT_TRUE(drawn) << name.toStdString() << " is fully transparent";
    }
}

TEST(ResourcePack, SpendLevelStripKeepsTheFirstColumnOfEveryBadgeClear)
{
    testsupport::GuiApp();
    const QImage strip(":/style/style/spend_level.png");
    ASSERT_EQ(strip.width(), 40 * 28);
    for (int level = 1; level <= 40; ++level)
    {
        // Badge n starts at (n - 1) * 28, so level 3 starts at x 56; its first column must be
        // clear on every row, and the column 14 pixels in must be drawn on more than half of the
        // rows.
        const int x0 = (level - 1) * 28;
        int clear = 0, drawn = 0;
        for (int y = 0; y < strip.height(); ++y)
        {
            clear += qAlpha(strip.pixel(x0, y)) == 0;
            drawn += qAlpha(strip.pixel(x0 + 14, y)) != 0;
        }
        EXPECT_EQ(clear, strip.height()) << "level " << level;
        EXPECT_GT(drawn, strip.height() / 2) << "level " << level;
    }
}

TEST(ResourcePack, EmoticonListNamesItsPicturesUnderUniqueKeys)
{
    testsupport::GuiApp();
    const QJsonArray list =
        QJsonDocument::fromJson(ReadResource(":/files/files/eicon_list.txt")).object().value("eicon").toArray();
    ASSERT_GE(list.size(), 30);
    QSet<QString> keys;
    for (const QJsonValue& v : list)
    {
        const QString key = v.toObject().value("md5").toString();
        const QString file = v.toObject().value("filename").toString();
        // Each key must be exactly 32 lowercase hex characters, and no key may appear twice.
        EXPECT_TRUE(QRegularExpression("^[0-9a-f]{32}$").match(key).hasMatch()) << key.toStdString();
        EXPECT_FALSE(keys.contains(key)) << "duplicate key " << key.toStdString();
        keys.insert(key);
        // Each listed picture must be 24 by 24; a missing file fails this check.
        EXPECT_EQ(QImage(":/eicon/eicon/" + file).size(), QSize(24, 24)) << file.toStdString();
    }
    // Matching the folder's file count to the list length catches pictures that are in the pack
    // but not on the list.
    EXPECT_EQ(QDir(":/eicon/eicon").entryList().size(), list.size());
}

TEST(ResourcePack, BothStringTablesHoldEveryKeyTheSourcesTranslate)
{
    testsupport::GuiApp();
    const auto thai = ReadTable(":/files/files/Tolvane-LIVE-PC-string_th.xml");
    const auto english = ReadTable(":/files/files/Tolvane-LIVE-PC-string.xml");
    const std::set<std::string> en = Keys(english), th = Keys(thai);
    ASSERT_FALSE(en.empty());
    // The English table's texts are its keys.
    for (const auto& kv : english) EXPECT_EQ(kv.first, kv.second);
    EXPECT_EQ(en, th);
    // This range is the Thai Unicode block; every Thai entry must contain at least one character
    // from it.
    const QRegularExpression thaiLetters(QStringLiteral("[\\x{0E01}-\\x{0E5B}]"));
    for (const auto& kv : thai)
        EXPECT_TRUE(QString::fromStdString(kv.second).contains(thaiLetters)) << kv.first << " has no Thai text";

    // Matches trans( followed by a double-quoted literal, letting escaped characters through. The
    // capture is the raw source text, so escaped quotes and backslashes are turned back into their
    // plain form before lookup; keys built at run time are never seen.
    const QRegularExpression call(QStringLiteral("\\btrans\\(\\s*\"((?:[^\"\\\\]|\\\\.)*)\""));
    std::set<std::string> used;
    for (const auto& src : ProgramSources())
        for (auto m = call.globalMatch(src.second); m.hasNext();)
        {
            QString key = m.next().captured(1);
            key.replace("\\\"", "\"").replace("\\\\", "\\");
            used.insert(key.toStdString());
        }
    // A key known to be used must be found, so a scan that matches nothing cannot pass.
    ASSERT_TRUE(used.count("Cancel")) << "the scan found none of the known keys";
    for (const std::string& key : used)
    {
        EXPECT_TRUE(en.count(key)) << "English table lacks \"" << key << "\"";
        EXPECT_TRUE(th.count(key)) << "Thai table lacks \"" << key << "\"";
    }
}

TEST(ResourcePack, ThaiTextHasAFont)
{
    testsupport::GuiApp();
    // The Thai screenshots need at least one installed font family that supports Thai writing.
    EXPECT_FALSE(QFontDatabase().families(QFontDatabase::Thai).isEmpty()) << "install fonts-thai-tlwg";
}

// A sheet of every picture and emoticon of the pack, for people to look at.
TEST(ResourcePack, ContactSheet)
{
    testsupport::GuiApp();
    const QStringList styles = QDir(":/style/style").entryList();
    const QStringList eicons = QDir(":/eicon/eicon").entryList();
    ASSERT_FALSE(styles.isEmpty());
    ASSERT_FALSE(eicons.isEmpty());
    const int cell = 150, cols = 6;
    // Picture rows are the ceiling of pictures over 6, and emoticon rows the ceiling of emoticons
    // over 10; for example, 61 pictures and 45 emoticons give 11 + 5 = 16 rows, and the sheet is
    // 16 * 110 + 40 = 1800 pixels tall.
    const int rows = (styles.size() + cols - 1) / cols + (eicons.size() + 9) / 10;
    QImage sheet(cols * cell, rows * 110 + 40, QImage::Format_ARGB32);
    sheet.fill(QColor(45, 43, 43));
    QPainter p(&sheet);
    p.setPen(Qt::white);
    QFont small = p.font();
    small.setPixelSize(10);
    p.setFont(small);
    int i = 0;
    for (const QString& name : styles)
    {
        QImage img(":/style/style/" + name);
        // Every picture of the pack decodes (a sheet with a hole is no sheet).
        EXPECT_FALSE(img.isNull()) << name.toStdString();
        // Each cell has an 80-pixel-tall box, 10 narrower than the cell. Pictures larger than the
        // box are scaled down keeping their aspect ratio, smaller ones are drawn at their own
        // size, and either way they are centred.
        const QRect box((i % cols) * cell + 5, (i / cols) * 110 + 5, cell - 10, 80);
        if (img.width() > box.width() || img.height() > box.height())
            img = img.scaled(box.size(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
        p.drawImage(box.center() - QPoint(img.width() / 2, img.height() / 2), img);
        // The label drops the four-character extension and shows the picture's original size, read
        // again from the resource because img may have been scaled.
        p.drawText(QRect(box.left(), box.bottom() + 2, box.width(), 20), Qt::AlignCenter,
                   QString("%1 %2x%3").arg(name.left(name.size() - 4)).arg(QImage(":/style/style/" + name).width())
                       .arg(QImage(":/style/style/" + name).height()));
        ++i;
    }
    const int top = ((styles.size() + cols - 1) / cols) * 110 + 10;
    int j = 0;
    for (const QString& name : eicons)
    {
        const QImage full(":/eicon/eicon/" + name);
        EXPECT_FALSE(full.isNull()) << name.toStdString();
        // Emoticons are stretched to 48x48 regardless of aspect ratio and placed 10 to a row in
        // 88-pixel columns; a null image is passed on as is.
        const QImage img = full.isNull() ? full : full.scaled(48, 48);
        p.drawImage(QPoint((j % 10) * 88 + 20, top + (j / 10) * 70), img);
        p.drawText(QRect((j % 10) * 88, top + (j / 10) * 70 + 50, 88, 14), Qt::AlignCenter, name.left(name.size() - 4));
        ++j;
    }
    // Painting must end before the save, so the image is complete when it is written.
    p.end();
    EXPECT_TRUE(sheet.save(testsupport::ScreensFolder() + "/resource_pack.png"));
}
