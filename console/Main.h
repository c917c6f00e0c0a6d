#pragma once
// The main window: the object tree on the left and, on the right, a tab for every opened view (SQL
// editors, object tabs). Views are asked for on the bus with "request.frame" ([frame class name, data
// item, scheme element]); the window re-activates a tab that already shows the item or opens a new one.
// The window reads its placement and the tree's width from the desktop settings when it is made and
// writes them back when it closes.
//
// Tabs are the page widgets of the tab control (TPageItem), each holding one frame; every tab has a
// gradient of its own, its hue kept well apart from the tab opened before it.

#include "cmFrame.h"
#include "xGraphUtils.h"

#include <QMainWindow>
#include <QPointer>
#include <QProxyStyle>
#include <QTabWidget>

#include <functional>
#include <optional>

class IMessageBus;
class QActionGroup;
class QSplitter;
class QStackedLayout;
class TPictureView;
class TTreeFrame;

// The colour of a hue, saturation and lightness, each in 0..1 (the hue wraps once at either end). The
// channels are rounded to the nearest integer, halves to the even neighbour.
TColor HSLToRGB(double Hue, double Saturation, double Lightness);

// The hue in degrees (0..359) of a new tab: drawn until it is more than 80 degrees away from the
// previous tab's hue (a plain difference, not around the colour circle); any hue for the first tab.
int PickTabHue(std::optional<double> PreviousHue, const std::function<int()>& Draw);

// Where new tabs draw their random hues (0..359); tests install their own. An empty source restores the
// random one. Returns the source it replaces.
using TTabHueSource = std::function<int()>;
TTabHueSource SetTabHueSource(TTabHueSource Source);

// One tab of the main window: the page that holds the tab's frame, and the colours of its gradient.
class TPageItem : public QWidget {
    Q_OBJECT

public:
    // Picks the colours against the tab that is last in AOwner now.
    explicit TPageItem(QTabWidget* AOwner);
    ~TPageItem() override;

    TColor ColorTop() const { return FColorTop; }
    TColor ColorBottom() const { return FColorBottom; }
    // The frame shown in the tab; a child of the item, destroyed with it.
    TCommonFrame* Frame = nullptr;
    // Places the frame on the page, filling it; the item owns it from here on.
    void SetFrame(std::unique_ptr<TCommonFrame> AFrame);

private:
    TColor FColorTop;
    TColor FColorBottom;
};

// Paints the main window's tabs: each tab's own gradient, darker when current or under the mouse, a
// light outline, a gold line on top of the current tab, its caption bold while it is current.
class TPageTabStyle : public QProxyStyle {
    Q_OBJECT

public:
    using QProxyStyle::QProxyStyle;
    void drawControl(ControlElement Element, const QStyleOption* Option, QPainter* Painter,
                     const QWidget* Widget = nullptr) const override;

    // The page item of the tab the option paints; none when it is not one of the window's tabs.
    static const TPageItem* PageOf(const QStyleOption* Option, const QWidget* Widget);
};

// The window's tab control: closable, movable tabs sized to their captions.
class TPageControl : public QTabWidget {
    Q_OBJECT

public:
    explicit TPageControl(QWidget* Parent = nullptr);
    ~TPageControl() override;

    TPageItem* Page(int Index) const;
    // Paints the tabs over the style of that name (the application's, when the user picks another).
    void SetTabStyle(const QString& Key);

private:
    std::unique_ptr<TPageTabStyle> FStyle;
};

class TMainForm : public QMainWindow {
    Q_OBJECT

public:
    // Builds the window named Name (its placement key under "desktop"), loads the tree, subscribes to
    // the bus and restores the desktop settings. The project data module must exist.
    explicit TMainForm(const QString& Name = QStringLiteral("MainForm"), QWidget* Parent = nullptr);
    ~TMainForm() override;

    // Adds a tab with a new frame of the class and makes it current.
    TCommonFrame* AddPage(const TCommonFrameClass* FrameClass, const QString& Caption);
    // "request.frame": re-activates the first tab whose frame is exactly of the requested class, works
    // on the request's very connection and accepts the item; otherwise opens a new tab.
    void OpenFrameRequest(IMessageBus* Sender, const QString& Subject, const QVariant& Data);
    // Shows the tab control while it has tabs, the empty-state picture otherwise.
    void UpdateEmptyState();

    virtual void RestoreDesktop();
    virtual void LoadOptions();
    // Writes the settings and then the desktop file; raises when the file cannot be written.
    virtual void SaveDesktop();

    void miEditorClick();
    void miNewEditorClick();
    void miExitClick();

    // The tree panel's width.
    int TreeWidth() const;
    void SetTreeWidth(int Value);

    QMenuBar* tbMenu;
    QMenu* mnDatabase;
    QAction* miConnect;
    QAction* miDisconnect;
    QAction* miExit;
    QMenu* mnSQL;
    QAction* miEditor;
    QAction* miNewEditor;
    QMenu* mnView;
    QActionGroup* sgiSkins;
    QMenu* mnHelp;
    QWidget* pnTree;
    TTreeFrame* TreeFrame;
    QSplitter* spTree;
    QWidget* pnView;
    TPageControl* pgMain;
    // The empty-state picture; none while tabs are open.
    TPictureView* FEmptyImage = nullptr;
    bool bShowQuest = false;

protected:
    void showEvent(QShowEvent* Event) override;
    void closeEvent(QCloseEvent* Event) override;

private:
    void FormCreate();
    void ConnectRequest(IMessageBus* Sender, const QString& Subject, const QVariant& Data);
    // OpenFrameRequest as the bus calls it: its errors go to the application's error handling.
    void FrameRequest(IMessageBus* Sender, const QString& Subject, const QVariant& Data);
    void ServerDetach(IMessageBus* Sender, const QString& Subject, const QVariant& Data);
    void pgMainActiveTabChanging(int Index);
    void CloseTab(int Index);
    // Takes the tab out at once and frees it once the current event is done.
    void DropPage(TPageItem* Page);
    void PostUpdateEmptyState();
    void FillSkins();

    QStackedLayout* FViewStack;
    QPointer<TPageItem> FActivePage;
    bool FShown = false;
};
