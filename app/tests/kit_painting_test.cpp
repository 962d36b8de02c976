// The kit's painted items rendered into a QImage without a window, and the small pure helpers
// behind the components: shapes, the recoloured illustrations, the loading loop, emoji runs,
// section positions and the subscription texts.

#include "l10n/app_localizations.h"
#include "ui/kit/emoji_markup.h"
#include "ui/kit/empty_illustration.h"
#include "ui/kit/expressive_shapes.h"
#include "ui/views/managers/manager_views.h"
#include "ui/kit/position_tagger.h"
#include "ui/kit/subscription_text.h"
#include "ui/kit/theme.h"

#include <QPainter>
#include <QtTest>

namespace {
template <typename Item>
QImage render(Item &item, QSize size) {
    // The item has no scene to lay it out, so it gets its size here, before it paints.
    item.setSize(size);
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels. Clearing it first is what lets the tests read alpha 0
    // as "nothing was painted here".
    image.fill(Qt::transparent);
    QPainter painter(&image);
    // Calling paint directly takes the place of the scene graph, so no window is needed.
    item.paint(&painter);
    return image;
}
} // namespace

class KitPaintingTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A fixed seed gives every case the same palette. The illustration case compares exact pixels
    // with the theme's colours.
    void initTestCase() { Theme::instance().setSeed(QColor(0x67, 0x50, 0xA4), false); }

    void shapeFillsTheShorterSideCentred() {
        MaterialShapeItem item;
        item.setColor(Qt::blue);
        item.setShape(static_cast<int>(shapes::Shape::circle));
        const QImage image = render(item, QSize(200, 100));
        QCOMPARE(image.pixelColor(100, 50), QColor(Qt::blue));
        // The square spans x 50 to 150, so x 40 lies in the left margin.
        QCOMPARE(image.pixelColor(40, 50).alpha(), 0); // outside the centred 100 x 100 square
        // (52, 2) is inside the square but 48 px from the centre both ways, about 68 px away,
        // beyond the radius of 50.
        QCOMPARE(image.pixelColor(52, 2).alpha(), 0);  // a circle leaves the corners empty

        // The same item is used again, so this also shows that a changed shape reaches the next
        // paint.
        item.setShape(static_cast<int>(shapes::Shape::square));
        const QImage square = render(item, QSize(200, 100));
        QVERIFY(square.pixelColor(60, 50).alpha() > 0);
    }

    // The environment ribbon crosses the top-end corner: translucent red on the diagonal, a soft
    // shadow beside it, nothing elsewhere; mirrored from right to left.
    void ribbonCrossesTheEndCorner() {
        constexpr int width = 300;
        // A point given along the strip (from its middle) and across it (from the corner); the
        // strip lies 6 to 18 across.
        const auto at = [](const QImage &image, double along, double across, bool mirrored) {
            const double c = 1 / std::sqrt(2.0);
            // The corner is (width, 0), or (0, 0) when mirrored, and both axes are turned by 45
            // degrees. For along 0 and across 12 the offset is 12 / √2 = 8.5, which gives pixel
            // (292, 8), or (8, 8) when mirrored.
            const double x = mirrored ? (across - along) * c : width + (along - across) * c;
            return image.pixelColor(qRound(x), qRound((along + across) * c));
        };
        CornerRibbon ribbon;
        ribbon.setText(QStringLiteral("PRE"));
        const QImage image = render(ribbon, QSize(width, 200));
        // The strip's middle line, where the text leaves it bare.
        const auto stripShows = [&](const QImage &im, bool mirrored) {
            // The text covers parts of this line, so it is searched in half-pixel steps and one
            // bare pixel is enough.
            for (double along = -11; along <= 11; along += 0.5) {
                const QColor c = at(im, along, 12, mirrored);
                // The strip is translucent, so alpha need only pass 150. The red and green bounds
                // keep light text and the dark shadow from counting as strip.
                if (c.alpha() > 150 && c.red() > 120 && c.green() < 60)
                    return true;
            }
            return false;
        };
        QVERIFY(stripShows(image, false));
        // 20 across is 2 px past the strip's outer edge at 18, so only the shadow can colour this
        // point. It must be dark and less than half opaque.
        const QColor shadow = at(image, -8, 20, false);
        QVERIFY2(shadow.alpha() > 0 && shadow.alpha() < 127 && shadow.red() < 40, qPrintable(shadow.name(QColor::HexArgb)));
        // 80 across is pixel (243, 57), well inside the item and far from both strip and shadow.
        QCOMPARE(at(image, 0, 80, false).alpha(), 0);
        QCOMPARE(image.pixelColor(10, 10).alpha(), 0);
        // The nearest point of an icon button in the corner (a 40 px circle 8 px from both edges)
        // is clear of the strip.
        const QColor button = image.pixelColor(qRound(width - 28 + 20 / std::sqrt(2.0)), qRound(28 - 20 / std::sqrt(2.0)));
        QVERIFY2(button.alpha() < 127, qPrintable(button.name(QColor::HexArgb)));

        ribbon.setRightToLeft(true);
        const QImage mirrored = render(ribbon, QSize(width, 200));
        QVERIFY(stripShows(mirrored, true));
        // Before mirroring, this point was 20 / √2 = 14.1 across, inside the strip. Now it must be
        // empty, so the ribbon has moved and is not drawn at both corners.
        QCOMPARE(mirrored.pixelColor(width - 10, 10).alpha(), 0);

        ribbon.setText(QString());
        // Without a text the strip itself must go too, not only the letters.
        QVERIFY(!stripShows(render(ribbon, QSize(width, 200)), true));
    }

    void morphRunsBetweenTwoOutlines() {
        const auto circle = shapes::outline(shapes::Shape::circle);
        const auto square = shapes::outline(shapes::Shape::square);
        // The two ends must give back the given outlines, so a morph starts and stops without a
        // jump.
        QCOMPARE(shapes::morph(circle, square, 0), circle);
        QCOMPARE(shapes::morph(circle, square, 1), square);
        // Every shape lies within the unit square.
        for (int s = 0; s <= static_cast<int>(shapes::Shape::oval); ++s)
            for (const QPointF &p : shapes::outline(static_cast<shapes::Shape>(s)))
                QVERIFY(p.x() >= -1e-9 && p.x() <= 1 + 1e-9 && p.y() >= -1e-9 && p.y() <= 1 + 1e-9);
    }

    void illustrationColoursFollowTheTheme() {
        // Only two roles are supplied, so any other colour in the picture has to pass through
        // unchanged.
        const QHash<QString, QColor> roles{{QStringLiteral("primary"), QColor(0x11, 0x22, 0x33)},
                                           {QStringLiteral("secondaryContainer"), QColor(0x44, 0x55, 0x66)}};
        // The sample covers four cases: a known colour in capitals, a known one in small letters,
        // an unknown one, and an eight-digit colour that merely begins with known digits. The last
        // two must stay as they are.
        const QByteArray svg = "<path fill=\"#6750A4\" stroke=\"#e8def8\"/><rect fill=\"#123456\"/><g fill=\"#6750A4AA\"/>";
        QCOMPARE(EmptyIllustration::recolored(svg, roles),
                 QByteArray("<path fill=\"#112233\" stroke=\"#445566\"/><rect fill=\"#123456\"/><g fill=\"#6750A4AA\"/>"));

        // Every illustration is shipped and paints its shape in its container colour behind it.
        for (int i = EmptyIllustration::Data; i <= EmptyIllustration::Permission; ++i) {
            // The loop relies on Data being the first and Permission the last value of the enum. A
            // value added outside that range would not be checked.
            EmptyIllustration item;
            item.setIllustration(static_cast<EmptyIllustration::Illustration>(i));
            QVERIFY2(item.implicitWidth() == 180, qPrintable(QString::number(i)));
            const QImage image = render(item, QSize(180, 180));
            const QColor expected = EmptyIllustration::themeRoles().value(EmptyIllustration::entry(item.illustration()).colorRole);
            // Sampling each third pixel gives 60 x 60 = 3600 points. The picture hides part of the
            // shape and its smoothed edges do not match exactly, so just over 100 exact matches
            // are asked for.
            int matching = 0;
            for (int x = 0; x < 180; x += 3)
                for (int y = 0; y < 180; y += 3)
                    matching += image.pixelColor(x, y) == expected;
            QVERIFY2(matching > 100, qPrintable(QString::number(i)));
            // The picture's primary colour is the theme's.
            bool hasPrimary = false;
            // Primary areas may be thin, so here each pixel is looked at until the first match
            // ends both loops.
            for (int x = 0; x < 180 && !hasPrimary; ++x)
                for (int y = 0; y < 180 && !hasPrimary; ++y)
                    hasPrimary = image.pixelColor(x, y) == Theme::instance().primary();
            QVERIFY2(hasPrimary, qPrintable(QString::number(i)));
        }
    }

    void loadingLoopReturnsToItsFirstShape() {
        LoadingMorphState state;
        QCOMPARE(state.activeShape(), 0);
        QCOMPARE(state.baseRotation(), 90.0);
        const auto cycle = LoadingMorphState::cycleLength();
        QVERIFY(cycle >= LoadingMorphState::kMinCycle);
        // A quarter of the cycle must already show clear progress, but may not go past the end of
        // the morph.
        state.advanceTo(cycle / 4);
        QVERIFY(state.progress() > 0.3 && state.progress() <= 1);
        // advanceTo takes the time since the start, not a step: after a quarter cycle, going to 3
        // cycles gives exactly shape 3.
        state.advanceTo(cycle * 3);
        QCOMPARE(state.activeShape(), 3);
        // The expected angles fit a quarter turn per morph on top of the first 90 degrees: 90 + 3
        // * 90 = 360, which reads as 0. After seven morphs it is 720, again 0.
        QCOMPARE(state.baseRotation(), 0.0);
        state.advanceTo(cycle * 7);
        // Seven morphs lead back to shape 0, while morphsDone goes on counting and does not wrap.
        QCOMPARE(state.activeShape(), 0);
        QCOMPARE(state.baseRotation(), 0.0);
        QCOMPARE(state.morphsDone(), 7);
        QCOMPARE(state.progress(), 0.0);
    }

    void loadingIndicatorShrinksToItsBox() {
        CircleLoading item;
        item.setColor(Qt::red);
        QCOMPARE(QSizeF(item.implicitWidth(), item.implicitHeight()), QSizeF(48, 48));
        // The box is wider than high, so the height of 30 sets the scale.
        const QImage image = render(item, QSize(100, 30));
        QCOMPARE(image.pixelColor(50, 15), QColor(Qt::red));
        QCOMPARE(image.pixelColor(20, 15).alpha(), 0); // the shape is 30 * 38 / 48 wide, centred
        // The shape is 23.75 px wide around x 50, from about 38 to 62, so x 59 is still inside it.
        QVERIFY(image.pixelColor(50 + 9, 15).alpha() > 0);
    }

    void emojiRunsUseTheEmojiFont_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("runs"); // emoji runs marked with a leading '*'
        QTest::newRow("flag and word") << QStringLiteral("🇩🇪 Berlin") << QStringList{"*🇩🇪", " Berlin"};
        // A digit counts as emoji only with the keycap marks after it; the plain row keeps its
        // digits as text.
        QTest::newRow("keycap") << QStringLiteral("1\uFE0F\u20E3x") << QStringList{"*1\uFE0F\u20E3", "x"};
        QTest::newRow("skin tone") << QStringLiteral("a👍🏽b") << QStringList{"a", "*👍🏽", "b"};
        // Several emoji held together by joiners must stay one run, or the font could not draw
        // them as one picture.
        QTest::newRow("joined") << QStringLiteral("👨‍👩‍👧!") << QStringList{"*👨‍👩‍👧", "!"};
        QTest::newRow("plain") << QStringLiteral("HK 01") << QStringList{"HK 01"};
        // A flag takes two regional indicators. A single one stays text and shares a run with the
        // letter after it.
        QTest::newRow("lone indicator") << QStringLiteral("🇩x") << QStringList{"🇩x"};
    }
    void emojiRunsUseTheEmojiFont() {
        QFETCH(QString, text);
        QFETCH(QStringList, runs);
        QStringList actual;
        // The mark folds kind and text into one string, so a run that is split wrongly or has the
        // wrong kind fails the same comparison.
        for (const EmojiRun &run : splitEmoji(text))
            actual.append(run.emoji ? QLatin1Char('*') + run.text : run.text);
        QCOMPARE(actual, runs);
    }

    void emojiMarkupEscapesTheText() {
        // The tags in the text must come out as visible characters, while the font tag put around
        // the emoji stays real markup.
        QCOMPARE(EmojiMarkup::markup(QStringLiteral("<b>🇯🇵</b>"), QStringLiteral("Emoji")),
                 QStringLiteral("&lt;b&gt;<font face=\"Emoji\">🇯🇵</font>&lt;/b&gt;"));
    }

    void sectionPositions_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<QList<int>>("positions");
        // A single row is both first and last, so it has a value of its own and not Start or End.
        QTest::newRow("one") << 1 << QList<int>{Scope::StartAndEnd};
        QTest::newRow("two") << 2 << QList<int>{Scope::Start, Scope::End};
        QTest::newRow("three") << 3 << QList<int>{Scope::Start, Scope::Middle, Scope::End};
    }
    void sectionPositions() {
        QFETCH(int, count);
        QFETCH(QList<int>, positions);
        QList<int> actual;
        for (int i = 0; i < count; ++i)
            actual.append(sectionPosition(i, count));
        QCOMPARE(actual, positions);
    }

    void subscriptionFigures() {
        SubscriptionText text;
        QVERIFY(!text.hasTotal());
        // Used traffic is upload plus download: 1024 + 512 = 1536 bytes, or 1.5KB in steps of
        // 1024. An expire of 0 stands for no expiry.
        text.setInfo(SubscriptionInfo{.upload = 1024, .download = 512, .total = 1024LL * 1024 * 1024, .expire = 0});
        QVERIFY(text.hasTotal());
        QCOMPARE(text.trafficText(), QStringLiteral("1.5KB / 1GB"));
        QCOMPARE(text.expireText(), AppLocalizations::instance().infiniteTime());
        // This pins the English wording, so it holds only while English is the language in use.
        QCOMPARE(text.expireText(), QStringLiteral("Never expires"));

        // More used than the total: a full bar; an expiry is a date only.
        text.setInfo(SubscriptionInfo{.upload = 3000, .download = 0, .total = 1000, .expire = 1781481600});
        // 3000 of 1000 would be 3.0; progress stops at 1.
        QCOMPARE(text.progress(), 1.0);
        QVERIFY(QRegularExpression(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$")).match(text.expireText()).hasMatch());
        // The date depends on the machine's time zone, so the expected text is worked out in local
        // time as well.
        QCOMPARE(text.expireText(), QDateTime::fromSecsSinceEpoch(1781481600).toLocalTime().toString(QStringLiteral("yyyy-MM-dd")));
    }
};

// Painting text needs fonts, and so a GUI application, which the guiless main would not create.
QTEST_MAIN(KitPaintingTest)
#include "kit_painting_test.moc"
