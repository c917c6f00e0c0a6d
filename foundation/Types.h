#pragma once
// Plain rectangle and point records as the settings store and the geometry helpers exchange them.
// Unlike QRect, a TRect keeps exactly the four numbers it is given: Right and Bottom are not derived
// from a width, so a record written and read back is the same four numbers.

struct TRect {
    int Left = 0;
    int Top = 0;
    int Right = 0;
    int Bottom = 0;
    friend bool operator==(const TRect&, const TRect&) = default;
};

struct TPoint {
    int X = 0;
    int Y = 0;
    friend bool operator==(const TPoint&, const TPoint&) = default;
};
