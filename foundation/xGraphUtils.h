#pragma once
// Rectangles, colours in the hue/saturation/lightness model, banded gradients and the elapsed-time text.
//
// TRect keeps Right and Bottom just outside the area (QRect is inclusive: convert through left, top,
// width and height only). TColor is the 32-bit $00BBGGRR value; negative values name system colours,
// which are resolved through the application palette before any arithmetic.

#include <QColor>
#include <QRect>
#include <QString>
#include <cstdint>

class QPainter;

#include "Types.h"

int RectWidth(const TRect& R);
int RectHeight(const TRect& R);

inline QRect RectToQRect(const TRect& R)
{
    return QRect(R.Left, R.Top, RectWidth(R), RectHeight(R));
}

inline TRect QRectToRect(const QRect& R)
{
    return TRect{R.x(), R.y(), R.x() + R.width(), R.y() + R.height()};
}

using TColor = int32_t;

constexpr TColor RGB(uint8_t Red, uint8_t Green, uint8_t Blue)
{
    return TColor(uint32_t(Red) | uint32_t(Green) << 8 | uint32_t(Blue) << 16);
}

constexpr TColor clNone = 0x1FFFFFFF;
constexpr TColor clBlack = RGB(0, 0, 0);
constexpr TColor clWhite = RGB(255, 255, 255);
constexpr TColor clSystemColor = TColor(0xFF000000u);
constexpr TColor clWindow = clSystemColor | 5;
constexpr TColor clWindowText = clSystemColor | 8;
constexpr TColor clHighlight = clSystemColor | 13;
constexpr TColor clHighlightText = clSystemColor | 14;
constexpr TColor clBtnFace = clSystemColor | 15;
constexpr TColor clBtnShadow = clSystemColor | 16;
constexpr TColor clGrayText = clSystemColor | 17;
constexpr TColor clBtnText = clSystemColor | 18;
constexpr TColor clBtnHighlight = clSystemColor | 20;

// A system colour resolved to its current $00BBGGRR value (unknown system colours give black); any other
// value is returned as it is.
TColor ColorToRGB(TColor Color);
// The QColor of a TColor (system colours resolved); clNone gives an invalid QColor.
QColor ColorToQColor(TColor Color);
// The TColor of a QColor; an invalid QColor gives clNone.
TColor QColorToColor(const QColor& Color);

// Number * Numerator / Denominator in 64 bits, rounded to the nearest integer with halves away from zero;
// -1 when Denominator is 0 or the result does not fit an int.
int MulDiv(int Number, int Numerator, int Denominator);

QString PadTwoDigits(int Value);
// "mm:ss" with the hours folded into the minutes ('62:03'); leftover milliseconds are dropped.
QString MSecToMinSec(int64_t MSec);

// H runs over [0, 1] (1 is the same hue as 0; -1 for a grey), S and L over [0, 1].
TColor HSLToColor(double H, double S, double L);
void ColorToHSL(TColor Color, double& H, double& S, double& L);
TColor AdjustLuminance(TColor Color, double Factor);

// Paints R with Bands bands blending First into Second. Direction: 0 top to bottom, 1 bottom to top,
// 2 left to right, 3 right to left (any other value is taken as 0). The painter's pen becomes solid.
void FillGradientRect(QPainter& Canvas, const TRect& R, TColor First, uint8_t Bands, uint8_t Direction,
                      TColor Second);

// Reads "[l,t,r,b]" (any of "([{" and ")]}" at the ends, or none); each missing or invalid number comes
// from Default. A part counts only when a comma follows it (the fourth takes the rest), so "1,2" sets
// Left alone. The settings store reads its rectangles with it too.
TRect StrToRect(const QString& S, const TRect& Default);
