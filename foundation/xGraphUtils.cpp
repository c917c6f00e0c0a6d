/*
 * Converts colours between TColor and QColor, does rounded integer scaling, converts colours to
 * and from HSL, paints banded gradients, formats elapsed time and parses rectangle text. Every
 * piece of colour arithmetic first resolves system colours through ColorToRGB, then splits the
 * result into bytes with RedOf, GreenOf and BlueOf. HSLToColor and ColorToHSL invert each other,
 * and AdjustLuminance chains them. FillGradientRect blends its bands with MulDiv. The application
 * palette is the only outside state that is read.
 */
#include "xGraphUtils.h"

#include "SysUtils.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPalette>
#include <algorithm>
#include <cmath>
#include <limits>

namespace {

int RedOf(TColor C)
{
    // Red is the low byte and blue the third, so RGB(1,2,3) is 0x030201. The top byte is ignored.
    return C & 0xFF;
}

int GreenOf(TColor C)
{
    return (C >> 8) & 0xFF;
}

int BlueOf(TColor C)
{
    return (C >> 16) & 0xFF;
}

// A colour component in [0, 1] as a byte: c * 255 + 0.5, truncated. Values outside the range (the
// callers keep their inputs inside it) are held at the ends instead of wrapping into other channels.
int ComponentByte(double c)
{
    // For example, 0.5 gives 128.0, which is 128, and 0.998 gives 254.99, which is 254.
    double v = c * 255 + 0.5;
    if (!(v >= 0)) // also NaN
        v = 0;
    if (v > 255)
        v = 255;
    return int(v);
}

// The colour as QColor after resolving system colours; only the low three bytes count, as in arithmetic.
QColor ComponentsOf(TColor C)
{
    const TColor rgb = ColorToRGB(C);
    return QColor(RedOf(rgb), GreenOf(rgb), BlueOf(rgb));
}

QString TrimBlanksAndControls(const QString& S)
{
    qsizetype first = 0;
    qsizetype last = S.size();
    // Every character up to U+0020 is dropped at both ends: "  12\t" gives "12".
    while (first < last && S.at(first).unicode() <= u' ')
        ++first;
    while (last > first && S.at(last - 1).unicode() <= u' ')
        --last;
    return S.mid(first, last - first);
}

} // namespace

TColor ColorToRGB(TColor Color)
{
    // Only negative values, whose top bit is set as in clSystemColor, are looked up.
    if (Color >= 0)
        return Color;
    const QPalette palette = QGuiApplication::palette();
    QColor c;
    // Only the low byte selects the palette role. clBtnFace, 0xFF00000F, has low byte 15 and gives
    // Button.
    switch (Color & 0xFF) {
    case clWindow & 0xFF:
        c = palette.color(QPalette::Active, QPalette::Base);
        break;
    case clWindowText & 0xFF:
        c = palette.color(QPalette::Active, QPalette::Text);
        break;
    case clHighlight & 0xFF:
        c = palette.color(QPalette::Active, QPalette::Highlight);
        break;
    case clHighlightText & 0xFF:
        c = palette.color(QPalette::Active, QPalette::HighlightedText);
        break;
    case clBtnFace & 0xFF:
        c = palette.color(QPalette::Active, QPalette::Button);
        break;
    case clBtnShadow & 0xFF:
        c = palette.color(QPalette::Active, QPalette::Dark);
        break;
    case clGrayText & 0xFF:
        // Grey text comes from the Disabled group; every other role here comes from the Active
        // group.
        c = palette.color(QPalette::Disabled, QPalette::Text);
        break;
    case clBtnText & 0xFF:
        c = palette.color(QPalette::Active, QPalette::ButtonText);
        break;
    case clBtnHighlight & 0xFF:
        c = palette.color(QPalette::Active, QPalette::Light);
        break;
    default:
        return clBlack;
    }
    return RGB(uint8_t(c.red()), uint8_t(c.green()), uint8_t(c.blue()));
}

QColor ColorToQColor(TColor Color)
{
    // clNone is tested first because it is positive, so ColorToRGB would hand it back unchanged as
    // a colour.
    if (Color == clNone)
        return QColor();
    return ComponentsOf(Color);
}

TColor QColorToColor(const QColor& Color)
{
    if (!Color.isValid())
        return clNone;
    // toRgb converts HSV or CMYK colours before the components are read. Alpha is dropped.
    const QColor rgb = Color.toRgb();
    return RGB(uint8_t(rgb.red()), uint8_t(rgb.green()), uint8_t(rgb.blue()));
}

// Differences wrap as 32-bit integers do, rather than overflowing: rectangles read back from settings may
// hold any four integers.
int RectWidth(const TRect& R)
{
    // The subtraction is done in 64 bits and narrowed afterwards. Right = INT_MAX with Left = -1
    // gives 2^31, which narrows to INT_MIN.
    return int(int64_t(R.Right) - R.Left);
}

int RectHeight(const TRect& R)
{
    return int(int64_t(R.Bottom) - R.Top);
}

int MulDiv(int Number, int Numerator, int Denominator)
{
    if (Denominator == 0)
        return -1;
    // The product of two ints stays below 2^62 in magnitude, so it cannot overflow int64.
    const int64_t product = int64_t(Number) * Numerator;
    int64_t quotient = product / Denominator;
    const int64_t remainder = product % Denominator;
    // |remainder| * 2 >= |Denominator|: round away from zero.
    const uint64_t twiceRem = uint64_t(remainder < 0 ? -remainder : remainder) * 2;
    const uint64_t absDen = Denominator < 0 ? uint64_t(-int64_t(Denominator)) : uint64_t(Denominator);
    // MulDiv(5,1,2) has quotient 2 and remainder 1; twice the remainder is 2, which is at least 2,
    // so the result is 3. MulDiv(-5,1,2) gives -3 the same way.
    if (twiceRem >= absDen)
        quotient += (product < 0) != (Denominator < 0) ? -1 : 1;
    if (quotient < std::numeric_limits<int>::min() || quotient > std::numeric_limits<int>::max())
        return -1;
    return int(quotient);
}

QString PadTwoDigits(int Value)
{
    const QString s = QString::number(Value);
    // 7 gives "07" and 123 gives "123". -5 is already two characters and stays "-5".
    return s.size() < 2 ? u'0' + s : s;
}

QString MSecToMinSec(int64_t MSec)
{
    // For 3723000 ms: 1 hour, 2 minutes and 3 seconds, so 62 total minutes and the text "62:03".
    const int64_t hours = MSec / 3600000;
    const int64_t minutes = (MSec - hours * 3600000) / 60000;
    const int64_t seconds = (MSec - hours * 3600000 - minutes * 60000) / 1000;
    const int64_t totalMinutes = hours * 60 + minutes;
    // int64 on purpose: a day's worth of minutes and more still prints correctly.
    const QString m = QString::number(totalMinutes);
    return (m.size() < 2 ? u'0' + m : m) + u':' + PadTwoDigits(int(seconds));
}

TColor HSLToColor(double H, double S, double L)
{
    // m2 is the largest component and m1 = 2L - m2 the smallest. With H=0, S=1, L=0.5: m2=1, m1=0,
    // sextant 0, f=0, giving RGB(255,0,0).
    const double m2 = L <= 0.5 ? L * (1 + S) : L + S - L * S;
    double r, g, b;
    if (S == 0 || H == -1) {
        r = g = b = L;
    } else {
        const double m1 = 2 * L - m2;
        // The hue is split into six sextants, and f is the position inside one. H=0.25 gives
        // x=1.5, k=1, f=0.5; with S=1 and L=0.5 that is r=0.5, g=1, b=0, or (128,255,0).
        const double x = H * 6;
        const double k = std::trunc(x);
        const double f = x - k;
        const double rising = m1 + (m2 - m1) * f;
        const double falling = m2 - (m2 - m1) * f;
        // Any sextant outside 0..5 (a hue of 1 or more, a negative hue other than -1) counts as 0.
        switch (k >= 0 && k <= 5 ? int(k) : 0) {
        case 0:
            r = m2, g = rising, b = m1;
            break;
        case 1:
            r = falling, g = m2, b = m1;
            break;
        case 2:
            r = m1, g = m2, b = rising;
            break;
        case 3:
            r = m1, g = falling, b = m2;
            break;
        case 4:
            r = rising, g = m1, b = m2;
            break;
        default:
            r = m2, g = m1, b = falling;
            break;
        }
    }
    return RGB(uint8_t(ComponentByte(r)), uint8_t(ComponentByte(g)), uint8_t(ComponentByte(b)));
}

void ColorToHSL(TColor Color, double& H, double& S, double& L)
{
    const TColor rgb = ColorToRGB(Color);
    const double r = RedOf(rgb) / 255.0;
    const double g = GreenOf(rgb) / 255.0;
    const double b = BlueOf(rgb) / 255.0;
    const double max = std::max({r, g, b});
    const double min = std::min({r, g, b});
    L = (max + min) / 2;
    H = -1;
    S = 0;
    // A grey keeps H = -1 and S = 0, which HSLToColor reads back as a grey.
    if (max == min)
        return;
    const double delta = max - min;
    S = L <= 0.5 ? delta / (max + min) : delta / (2 - max - min);
    double h6;
    // h6 is the hue in sextant units. Pure red takes the first branch with g == min: 5 + 1 = 6, so
    // H = 1. HSLToColor turns that back into red through sextant 0 with f = 0.
    if (r == max)
        h6 = g == min ? 5 + (max - b) / delta : 1 - (max - g) / delta;
    else if (g == max)
        h6 = b == min ? 1 + (max - r) / delta : 3 - (max - b) / delta;
    else
        h6 = r == min ? 3 + (max - g) / delta : 5 - (max - r) / delta;
    H = h6 / 6;
}

TColor AdjustLuminance(TColor Color, double Factor)
{
    double h, s, l;
    ColorToHSL(Color, h, s, l);
    l *= Factor;
    // Written this way, a NaN lightness also becomes 0. Factor 1.2 on L = 0.5 gives 0.6.
    if (!(l > 0))
        l = 0;
    if (l > 1)
        l = 1;
    return HSLToColor(h, s, l);
}

void FillGradientRect(QPainter& Canvas, const TRect& R, TColor First, uint8_t Bands, uint8_t Direction,
                      TColor Second)
{
    const int width = RectWidth(R);
    const int height = RectHeight(R);
    // An empty or inverted rectangle paints nothing.
    if (width <= 0 || height <= 0)
        return;
    // With 0 or 1 bands, the rectangle is filled with First alone and Second is not used.
    if (Bands < 2) {
        Canvas.fillRect(RectToQRect(R), ComponentsOf(First));
        return;
    }
    if (Direction > 3)
        Direction = 0;
    const bool vertical = Direction <= 1;
    const bool reversed = Direction == 1 || Direction == 3;
    // Reversing swaps the colours, not the paint order, so band 0 always sits at the top or the
    // left.
    const TColor start = ColorToRGB(reversed ? Second : First);
    const TColor end = ColorToRGB(reversed ? First : Second);

    const int size = vertical ? height : width;
    // There are at least 2 bands and at most one per pixel. With height 100 and 16 bands: count
    // 16, band 6, rest 4.
    const int count = std::max(2, std::min(size, int(Bands)));
    const int band = size / count;

    QPen pen = Canvas.pen();
    pen.setStyle(Qt::SolidLine);
    Canvas.setPen(pen);
    Canvas.setCompositionMode(QPainter::CompositionMode_SourceOver);

    // Band i gets from + (to - from) * i / (count - 1), rounded, so the first band is exactly
    // start and the last exactly end. With 0 to 255 over 16 bands, band 1 is 17.
    auto blend = [&](int from, int to, int i) { return from + MulDiv(i, to - from, count - 1); };
    auto stripe = [&](int offset, int length) {
        return vertical ? QRect(R.Left, R.Top + offset, width, length)
                        : QRect(R.Left + offset, R.Top, length, height);
    };
    // band is 0 only when size is 1 and count is 2. Then the loop is skipped and the single pixel
    // goes to the remainder below.
    if (band > 0) {
        for (int i = 0; i < count; ++i) {
            const QColor c(blend(RedOf(start), RedOf(end), i), blend(GreenOf(start), GreenOf(end), i),
                           blend(BlueOf(start), BlueOf(end), i));
            Canvas.fillRect(stripe(i * band, band), c);
        }
    }
    const int rest = size % count;
    // The pixels the whole bands do not cover take the end colour: the last 4 in the example
    // above.
    if (rest > 0)
        Canvas.fillRect(stripe(size - rest, rest), ComponentsOf(end));
}

TRect StrToRect(const QString& S, const TRect& Default)
{
    TRect result = Default;
    if (S.isEmpty())
        return result;
    QString text = S;
    // Any opening and closing pair is stripped, even a mismatched one like "(1,2,3,4]".
    if (QStringView(u"([{").contains(text.front()) && QStringView(u")]}").contains(text.back()))
        text = text.mid(1, text.size() - 2);

    int* fields[4] = {&result.Left, &result.Top, &result.Right, &result.Bottom};
    qsizetype pos = 0;
    for (int i = 0; i < 4; ++i) {
        QString part;
        // With "[1, x,3,4]", Left is 1, Top keeps its default because "x" fails, Right is 3 and
        // Bottom is 4.
        if (i < 3) {
            const qsizetype comma = text.indexOf(u',', pos);
            if (comma < 0)
                break;
            part = text.mid(pos, comma - pos);
            pos = comma + 1;
        } else {
            part = text.mid(pos);
        }
        int value;
        // Only the first 10 characters of the trimmed part are parsed. A failed parse leaves the
        // field at Default.
        if (TryStrToInt(TrimBlanksAndControls(part).left(10), value))
            *fields[i] = value;
    }
    return result;
}
