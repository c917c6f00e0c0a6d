/*
 * Tests graphics helpers: elapsed-time text, rounding MulDiv, rectangle conversion and parsing,
 * colour conversion including system colours and HSL, and banded gradient fills. Canvas paints on
 * a 40 by 40 image filled with a background colour that none of the fills use, so pixels outside
 * the filled rectangle can be checked as untouched. Expected band colours are built with the same
 * MulDiv the fills are expected to use.
 */
#include "xGraphUtils.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <gtest/gtest.h>

#include <climits>

namespace {

// Converts the pixel to a TColor so it compares in the same encoding the helpers return.
TColor PixelColor(const QImage& image, int x, int y)
{
    return QColorToColor(image.pixelColor(x, y));
}

struct Canvas {
    QImage Image{40, 40, QImage::Format_RGB32};
    static constexpr TColor Background = RGB(255, 0, 255);

    Canvas() { Image.fill(ColorToQColor(Background)); }

    // The pen is set to NoPen before the call and its style is read afterwards, so the test can
    // see what FillGradientRect leaves on the painter.
    void Fill(const TRect& r, TColor first, uint8_t bands, uint8_t direction, TColor second)
    {
        QPainter p(&Image);
        p.setPen(Qt::NoPen);
        FillGradientRect(p, r, first, bands, direction, second);
        PenStyle = p.pen().style();
    }

    // Every pixel outside r still has the background colour.
    bool UntouchedOutside(const TRect& r) const
    {
        // r is half-open, with Right and Bottom excluded, so an empty TRect{} demands that the
        // whole image is untouched.
        for (int y = 0; y < Image.height(); ++y)
            for (int x = 0; x < Image.width(); ++x) {
                const bool inside = x >= r.Left && x < r.Right && y >= r.Top && y < r.Bottom;
                if (!inside && PixelColor(Image, x, y) != Background)
                    return false;
            }
        return true;
    }

    Qt::PenStyle PenStyle = Qt::NoPen;
};

} // namespace

// Milliseconds are cut to whole seconds, and minutes are never folded into hours: 3723000 ms is 62
// min 3 s, giving "62:03", and 400 days is 576000 minutes.
TEST(xGraphUtils, ElapsedTimeText)
{
    struct Case {
        int64_t ms;
        const char* text;
    } cases[] = {
        {0, "00:00"},        {999, "00:00"},
        {59999, "00:59"},    {61999, "01:01"},
        {3600000, "60:00"},  {3723000, "62:03"},
        {6000000, "100:00"}, {int64_t(1000) * 3600 * 24 * 400, "576000:00"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MSecToMinSec(c.ms), c.text) << c.ms;
    EXPECT_EQ(PadTwoDigits(0), "00");
    EXPECT_EQ(PadTwoDigits(7), "07");
    EXPECT_EQ(PadTwoDigits(42), "42");
    // A negative number is not padded.
    EXPECT_EQ(PadTwoDigits(-5), "-5");
}

// a*b/c rounded half away from zero: 1*255/2 = 127.5 gives 128. A zero divisor gives -1, and so
// does a quotient that overflows int. INT_MAX*INT_MAX/INT_MAX still gives INT_MAX, because the
// product is held wider than int.
TEST(xGraphUtils, MulDivRoundsHalvesAwayFromZero)
{
    struct Case {
        int a, b, c, result;
    } cases[] = {
        {1, 255, 2, 128},
        {-1, 255, 2, -128},
        {1, -255, 2, -128},
        {1, 255, -2, -128},
        {-1, -255, -2, -128},
        {1, 1, 3, 0},
        {2, 1, 3, 1},
        {-2, 1, 3, -1},
        {9, 90, 9, 90},
        {5, 7, 0, -1},
        {INT_MAX, INT_MAX, 1, -1},
        {INT_MAX, INT_MAX, INT_MAX, INT_MAX},
        {INT_MIN, 1, 1, INT_MIN},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MulDiv(c.a, c.b, c.c), c.result) << c.a << "*" << c.b << "/" << c.c;
}

TEST(xGraphUtils, Rectangles)
{
    // TRect's Right and Bottom are exclusive, so width 10 becomes QRect(1, 2, 10, 20).
    const TRect r{1, 2, 11, 22};
    EXPECT_EQ(RectWidth(r), 10);
    EXPECT_EQ(RectHeight(r), 20);
    const QRect q = RectToQRect(r);
    EXPECT_EQ(q, QRect(1, 2, 10, 20));
    EXPECT_EQ(q.right(), 10); // QRect is inclusive
    EXPECT_EQ(QRectToRect(q), r);
    // Extreme values read back from settings wrap instead of overflowing.
    EXPECT_EQ(RectWidth(TRect{INT_MIN, 0, INT_MAX, 0}), -1);

    // Any field that cannot be read takes the value of the same field here.
    const TRect def{-1, -2, -3, -4};
    struct Case {
        const char* text;
        TRect expected;
    } cases[] = {
        {"[10,20,300,400]", {10, 20, 300, 400}},
        {"(10,20,300,400)", {10, 20, 300, 400}},
        {"{10, 20 ,300,400)", {10, 20, 300, 400}},
        {"[10,x,300,400]", {10, -2, 300, 400}},
        {"10", def},
        {"10,20", {10, -2, -3, -4}},
        {"10,20,30", {10, 20, -3, -4}},
        {"1,2,3,4,5", {1, 2, 3, -4}},
        {"12345678901,2,3,4", {1234567890, 2, 3, 4}},
        {"", def},
        {"[]", def},
        {"[,,,]", def},
        {"[1,2,3,4", {-1, 2, 3, 4}},
        {" \t7 , $10,x10,\t-4\r\n", {7, 16, 16, -4}},
        // Each part is cut to ten characters: the sign leaves nine digits of the first number.
        {"[-2147483648,2147483647,2147483648,0]", {-214748364, INT_MAX, -3, 0}},
    };
    // Brackets of any kind are dropped and fields split on commas. A blank or unreadable field
    // keeps its default, fields after the fourth are ignored, and "$10" and "x10" both read as
    // hexadecimal 16.
    for (const Case& c : cases) {
        const TRect got = StrToRect(QString::fromLatin1(c.text), def);
        EXPECT_TRUE(got == c.expected)
            << c.text << " -> " << got.Left << "," << got.Top << "," << got.Right << "," << got.Bottom;
    }
}

TEST(xGraphUtils, Colours)
{
    // Red sits in the low byte: RGB(1,2,3) is 0x030201.
    EXPECT_EQ(RGB(1, 2, 3), 0x030201);
    EXPECT_EQ(ColorToQColor(RGB(1, 2, 3)), QColor(1, 2, 3));
    EXPECT_FALSE(ColorToQColor(clNone).isValid());
    EXPECT_EQ(QColorToColor(QColor()), clNone);
    EXPECT_EQ(QColorToColor(QColor(251, 255, 223)), 0xDFFFFB);
    const QPalette palette = QGuiApplication::palette();
    // System colours resolve through the active palette: clHighlight to Highlight and clWindow to
    // Base. An unknown index such as 99 gives black.
    EXPECT_EQ(ColorToRGB(clHighlight), QColorToColor(palette.color(QPalette::Active, QPalette::Highlight)));
    EXPECT_EQ(ColorToRGB(clWindow), QColorToColor(palette.color(QPalette::Active, QPalette::Base)));
    EXPECT_EQ(ColorToRGB(clSystemColor | 99), clBlack);
    EXPECT_EQ(ColorToRGB(RGB(4, 5, 6)), RGB(4, 5, 6));

    struct Case {
        TColor color;
        double h, s, l;
    } cases[] = {
        {RGB(255, 0, 0), 1, 1, 0.5},       {RGB(0, 255, 0), 1.0 / 3, 1, 0.5},
        {RGB(0, 0, 255), 2.0 / 3, 1, 0.5}, {RGB(255, 255, 255), -1, 0, 1},
        {RGB(0, 0, 0), -1, 0, 0},          {RGB(255, 0, 128), (5 + 127.0 / 255) / 6, 1, 0.5},
    };
    // Hue runs from 0 to 1 with red reported as 1, and a grey reports hue -1 and saturation 0. For
    // RGB(255,0,128), the hue is sextant 5 plus 127/255, divided by 6.
    for (const Case& c : cases) {
        double h, s, l;
        ColorToHSL(c.color, h, s, l);
        EXPECT_NEAR(h, c.h, 1e-12) << std::hex << c.color;
        EXPECT_NEAR(s, c.s, 1e-12) << std::hex << c.color;
        EXPECT_NEAR(l, c.l, 1e-12) << std::hex << c.color;
    }
    // A system colour is resolved before the arithmetic.
    double h1, s1, l1, h2, s2, l2;
    ColorToHSL(clHighlight, h1, s1, l1);
    ColorToHSL(ColorToRGB(clHighlight), h2, s2, l2);
    EXPECT_EQ(h1, h2);
    EXPECT_EQ(l1, l2);

    // Hue 1 and hue 0 both give red. Hue -1 gives a grey whatever the saturation, and lightness is
    // held to the range 0 to 1.
    EXPECT_EQ(HSLToColor(1, 1, 0.5), RGB(255, 0, 0));
    EXPECT_EQ(HSLToColor(0, 1, 0.5), RGB(255, 0, 0));
    EXPECT_EQ(HSLToColor(-1, 0, 0.5), RGB(128, 128, 128));
    EXPECT_EQ(HSLToColor(-1, 0.7, 0.5), RGB(128, 128, 128)); // a grey whatever the saturation
    EXPECT_EQ(HSLToColor(1.5, 1, 0.5), RGB(255, 0, 0));      // sextant 9 counts as 0
    EXPECT_EQ(HSLToColor(-0.5, 1, 0.5), RGB(255, 0, 0));
    EXPECT_EQ(HSLToColor(0.5, 1, 2), RGB(255, 255, 255)); // out of range: held at the ends
    EXPECT_EQ(HSLToColor(0.5, 1, -1), RGB(0, 0, 0));

    // Every colour of a coarse cube survives the round trip through HSL exactly (all six sextants).
    for (int r = 0; r < 256; r += 17)
        for (int g = 0; g < 256; g += 17)
            for (int b = 0; b < 256; b += 17) {
                // A step of 17 gives 16 levels per channel, so 4096 colours, covering every
                // sextant.
                const TColor c = RGB(uint8_t(r), uint8_t(g), uint8_t(b));
                double h, s, l;
                ColorToHSL(c, h, s, l);
                ASSERT_EQ(HSLToColor(h, s, l), c) << r << "," << g << "," << b;
            }

    // Lightness is multiplied by the factor and held between 0 and 1. White (1.0) at 0.5 gives
    // grey 128, and 0.75 times 2 holds at white. A factor of 0 or less gives black, and 1 changes
    // nothing.
    EXPECT_EQ(AdjustLuminance(clWhite, 0.5), RGB(128, 128, 128));
    EXPECT_EQ(AdjustLuminance(RGB(255, 128, 128), 2), clWhite); // lightness 0.75
    EXPECT_EQ(AdjustLuminance(RGB(10, 200, 30), 0), clBlack);
    EXPECT_EQ(AdjustLuminance(RGB(10, 200, 30), -3), clBlack);
    EXPECT_EQ(AdjustLuminance(RGB(10, 200, 30), 1), RGB(10, 200, 30));
    double h, s, l, h9, s9, l9;
    ColorToHSL(RGB(200, 100, 50), h, s, l);
    ColorToHSL(AdjustLuminance(RGB(200, 100, 50), 0.9), h9, s9, l9);
    // The hue survives scaling within 0.01.
    EXPECT_NEAR(h9, h, 0.01);
    EXPECT_NEAR(l9, l * 0.9, 0.01);
}

TEST(xGraphUtils, GradientBands)
{
    const TColor first = RGB(0, 0, 0);
    const TColor second = RGB(90, 180, 255);
    // Channel value a + MulDiv(i, b - a, n - 1), so band 0 is the first colour and band n - 1 the
    // second. For i = 9 and n = 10 this gives exactly b.
    auto bandColour = [&](int i, int n, TColor from, TColor to) {
        auto c = [&](int shift) {
            const int a = (from >> shift) & 0xFF, b = (to >> shift) & 0xFF;
            return uint8_t(a + MulDiv(i, b - a, n - 1));
        };
        return RGB(c(0), c(8), c(16));
    };

    { // 10 rows, 255 bands: ten one-row bands from the first colour to the second.
        Canvas cv;
        const TRect r{5, 5, 15, 15};
        // 255 bands exceed the 10 rows, so each row is a band of its own, with 10 bands in all.
        cv.Fill(r, first, 255, 0, second);
        for (int y = 5; y < 15; ++y)
            for (int x = 5; x < 15; ++x)
                ASSERT_EQ(PixelColor(cv.Image, x, y), bandColour(y - 5, 10, first, second)) << x << "," << y;
        EXPECT_EQ(PixelColor(cv.Image, 5, 5), first);
        EXPECT_EQ(PixelColor(cv.Image, 14, 14), second);
        EXPECT_TRUE(cv.UntouchedOutside(r));
        EXPECT_EQ(cv.PenStyle, Qt::SolidLine);
    }
    { // 25 rows, 10 bands: ten bands of two rows, the last five rows in the end colour.
        Canvas cv;
        const TRect r{0, 3, 7, 28};
        // 25 rows over 10 bands gives two rows per band by integer division. That covers 20 rows,
        // and the other 5 take the end colour.
        cv.Fill(r, first, 10, 0, second);
        for (int y = 3; y < 28; ++y) {
            const int row = y - 3;
            const TColor expected = row < 20 ? bandColour(row / 2, 10, first, second) : second;
            ASSERT_EQ(PixelColor(cv.Image, 3, y), expected) << y;
        }
        EXPECT_TRUE(cv.UntouchedOutside(r));
    }
    { // Bottom to top and right to left start with the second colour at the top or left.
        Canvas up;
        // Direction 1 runs bottom to top, 2 left to right and 3 right to left.
        up.Fill(TRect{0, 0, 4, 10}, first, 255, 1, second);
        EXPECT_EQ(PixelColor(up.Image, 0, 0), second);
        EXPECT_EQ(PixelColor(up.Image, 3, 9), first);
        Canvas across;
        const TRect r{2, 2, 12, 6};
        across.Fill(r, first, 255, 2, second);
        for (int x = 2; x < 12; ++x)
            ASSERT_EQ(PixelColor(across.Image, x, 4), bandColour(x - 2, 10, first, second)) << x;
        EXPECT_TRUE(across.UntouchedOutside(r));
        Canvas back;
        back.Fill(r, first, 255, 3, second);
        EXPECT_EQ(PixelColor(back.Image, 2, 2), second);
        EXPECT_EQ(PixelColor(back.Image, 11, 5), first);
    }
    { // Fewer than two bands: the first colour only, whatever the direction.
        // Both 0 and 1 band fall below two, so the fill is solid in the first colour.
        for (uint8_t bands : {uint8_t(0), uint8_t(1)}) {
            Canvas cv;
            const TRect r{1, 1, 9, 9};
            cv.Fill(r, RGB(1, 2, 3), bands, 1, second);
            EXPECT_EQ(PixelColor(cv.Image, 1, 1), RGB(1, 2, 3));
            EXPECT_EQ(PixelColor(cv.Image, 8, 8), RGB(1, 2, 3));
            EXPECT_TRUE(cv.UntouchedOutside(r));
        }
    }
    { // Empty and inverted rectangles paint nothing.
        // Zero width, zero height, and Right and Bottom before Left and Top.
        for (const TRect& r : {TRect{5, 5, 5, 20}, TRect{5, 5, 20, 5}, TRect{20, 20, 5, 5}}) {
            Canvas cv;
            cv.Fill(r, first, 255, 0, second);
            EXPECT_TRUE(cv.UntouchedOutside(TRect{}));
        }
    }
}
