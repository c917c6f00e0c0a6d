/*
 * Checks how a window's geometry and maximized state are saved to and restored from an XML ini
 * file. DefaultFormBounds derives centred bounds from a screen size. RestoreFormPlacement reads
 * "Rect" and "Maximize" under "<section>\<objectName>" and falls back to the given defaults;
 * SaveFormPlacement writes both values. The fixture gives each test a new ini in a temporary
 * folder and a form named ServerMainForm with known geometry. Store writes raw values as a file
 * would hold them, and Stored reads them back.
 */
#include "XMLIni.h"

#include <QTemporaryDir>
#include <QWidget>
#include <gtest/gtest.h>

namespace {

class FormPlacementTest : public ::testing::Test {
protected:
    // Also called again inside a test, to replace FIni and put the form back at 1,2,300,200 before
    // each case.
    void SetUp() override
    {
        FIni = std::make_shared<TXMLIni>(FDir.filePath(QStringLiteral("desktop.xml")));
        FForm.setObjectName(QStringLiteral("ServerMainForm"));
        FForm.setGeometry(1, 2, 300, 200); // as created, before any placement
    }

    // The placement key's values, written as a file would hold them.
    void Store(const char16_t* Rect, const char16_t* Maximize)
    {
        // Passing true lets OpenKey create the key; the path joins the section and the form's
        // object name with a backslash.
        ASSERT_TRUE(FIni->OpenKey(QStringLiteral("desktop\\ServerMainForm"), true, -1));
        if (Rect)
            FIni->WriteString(QStringLiteral("Rect"), QString::fromUtf16(Rect));
        if (Maximize)
            FIni->WriteString(QStringLiteral("Maximize"), QString::fromUtf16(Maximize));
    }

    // Separate sentinels for a missing key and a missing value show which one a failed save left
    // out.
    QString Stored(const QString& Name)
    {
        if (!FIni->FindKey(QStringLiteral("desktop\\ServerMainForm")))
            return QStringLiteral("<no key>");
        return FIni->ReadString(Name, QStringLiteral("<none>"));
    }

    QTemporaryDir FDir;
    IXMLIniPtr FIni;
    QWidget FForm;
    // The fallback passed to Restore, expected whenever nothing usable is stored.
    const TFormBounds FDefault{100, 100, 600, 600};
};

bool IsMaximized(const QWidget& W)
{
    return W.windowState().testFlag(Qt::WindowMaximized);
}

} // namespace

// The figures fit a size of three quarters of the screen, rounded half away from zero, with the
// position at half the leftover space, rounded down. For 1366x768: width 1024.5 becomes 1025, x =
// (1366-1025)/2 = 170.5 becomes 170, height 576, y = 96.
TEST(FormPlacement, DefaultBoundsFromTheScreen)
{
    const struct {
        QSize screen;
        TFormBounds bounds;
    } cases[] = {
        {{1920, 1080}, {240, 135, 1440, 810}},
        {{1366, 768}, {170, 96, 1025, 576}}, // 1024.5 rounds away from zero
        {{800, 800}, {100, 100, 600, 600}},
        {{1366, 770}, {170, 96, 1025, 578}}, // 577.5
    };
    for (const auto& c : cases)
        EXPECT_EQ(DefaultFormBounds(c.screen), c.bounds) << c.screen.width() << "x" << c.screen.height();
}

// Rect is read as [x,y,w,h]. A width of 90 or a height of 100 is refused and the form keeps its
// created geometry, though Maximize still applies. A far-off position is kept as it is. A bad
// number falls back to the default's value for that number alone (y 100).
TEST_F(FormPlacementTest, RestoreAppliesStoredOrDefaultPlacement)
{
    const struct {
        const char16_t* rect; // nullptr: no "Rect" value; both nullptr: no key at all
        const char16_t* maximize;
        QRect geometry;
        bool maximized;
    } cases[] = {
        {nullptr, nullptr, {100, 100, 600, 600}, false},
        {u"[10,20,800,600]", u"False", {10, 20, 800, 600}, false},
        {u"[2000,100,800,600]", u"False", {2000, 100, 800, 600}, false}, // a second monitor
        {u"[10,20,90,600]", u"True", {1, 2, 300, 200}, true},            // too narrow: kept as created
        {u"[10,20,800,100]", nullptr, {1, 2, 300, 200}, false},          // too low
        {nullptr, u"True", {100, 100, 600, 600}, true},
        {u"[10,x,800,600]", nullptr, {10, 100, 800, 600}, false}, // number by number
    };
    int n = 0;
    for (const auto& c : cases) {
        SetUp();
        if (c.rect || c.maximize)
            Store(c.rect, c.maximize);
        RestoreFormPlacement(&FForm, FDefault, FIni, QStringLiteral("desktop"), false);
        EXPECT_EQ(FForm.geometry(), c.geometry) << "case " << n;
        EXPECT_EQ(IsMaximized(FForm), c.maximized) << "case " << n;
        // SetUp does not touch the window state, so it is cleared here before the next case.
        FForm.setWindowState(Qt::WindowNoState);
        ++n;
    }

    // No key and a maximized default.
    SetUp();
    // The "elsewhere" section has no key, so the defaults apply, and the last argument asks for a
    // maximized window.
    RestoreFormPlacement(&FForm, FDefault, FIni, QStringLiteral("elsewhere"), true);
    EXPECT_EQ(FForm.geometry(), QRect(100, 100, 600, 600));
    EXPECT_TRUE(IsMaximized(FForm));
}

// Rect holds the normal bounds: after a state change, Rect stays the one saved in the normal state
// and never becomes the 999x999 geometry set just before. Maximize is "True" only when the window
// is maximized and not also minimized.
TEST_F(FormPlacementTest, SaveWritesStateAndNormalBounds)
{
    FForm.setGeometry(30, 40, 500, 400);
    SaveFormPlacement(&FForm, FIni, QStringLiteral("desktop\\")); // same key as without the separator
    EXPECT_EQ(Stored(QStringLiteral("Rect")), QStringLiteral("[30,40,500,400]"));
    EXPECT_EQ(Stored(QStringLiteral("Maximize")), QStringLiteral("False"));

    const struct {
        Qt::WindowStates state;
        const char* maximize;
    } states[] = {
        {Qt::WindowMaximized, "True"},
        {Qt::WindowMinimized, "False"},
        {Qt::WindowMinimized | Qt::WindowMaximized, "False"}, // minimized is what the user sees
    };
    for (const auto& s : states) {
        FForm.setGeometry(0, 0, 999, 999); // a move or resize would end the state, so it comes first
        FForm.setWindowState(s.state);
        SaveFormPlacement(&FForm, FIni, QStringLiteral("desktop"));
        EXPECT_EQ(Stored(QStringLiteral("Maximize")), QLatin1String(s.maximize)) << int(s.state);
        EXPECT_EQ(Stored(QStringLiteral("Rect")), QStringLiteral("[30,40,500,400]")) << int(s.state);
    }
    // Flush returning true shows the values could be written to the file.
    EXPECT_TRUE(FIni->Flush());
}

// Save, restore into a new widget, show it and save again, three times over; the Rect must stay
// identical, so no frame or title-bar offset builds up.
TEST_F(FormPlacementTest, SaveAndRestoreDoNotDrift)
{
    FForm.setGeometry(120, 130, 640, 480);
    FForm.show();
    SaveFormPlacement(&FForm, FIni, QStringLiteral("desktop"));
    const QString first = Stored(QStringLiteral("Rect"));
    for (int round = 0; round < 3; ++round) {
        QWidget next;
        next.setObjectName(QStringLiteral("ServerMainForm"));
        RestoreFormPlacement(&next, FDefault, FIni, QStringLiteral("desktop"), false);
        next.show();
        SaveFormPlacement(&next, FIni, QStringLiteral("desktop"));
        EXPECT_EQ(Stored(QStringLiteral("Rect")), first) << round;
    }
    // The expected position is read back from the shown form, because the window system may have
    // moved it away from 120,130.
    EXPECT_EQ(first, QStringLiteral("[%1,%2,640,480]")
                         .arg(QString::number(FForm.geometry().x()), QString::number(FForm.geometry().y())));
}
