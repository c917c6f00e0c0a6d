/*
 * Builds the console's main window: a menu bar and a splitter with a tree frame on the left, and
 * on the right a stack showing either a tab control of frame pages or a picture when no page is
 * open. Each new page takes a hue more than 80 degrees from the previous last tab's hue, turned
 * from HSL into two RGB colours that a proxy style paints as the tab's gradient. Frames open on
 * message-bus requests, reusing a tab whose frame has the same class and connection and accepts
 * the item; pages go when closed or when their server detaches, unless they hold user work. Window
 * placement, tree width and options are restored when the window is made and shown, and saved when
 * it closes.
 */
#include "Main.h"

#include "DBConnectProp.h"
#include "Dialogs.h"
#include "ExceptionHandler.h"
#include "XMLIni.h"
#include "dmHelp2.h"
#include "dmProject.h"
#include "frTree.h"
#include "xVTSkin.h"
#include "xXML.h"

#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFontDatabase>
#include <QMenuBar>
#include <QPainter>
#include <QRandomGenerator>
#include <QScreen>
#include <QSplitter>
#include <QStackedLayout>
#include <QStyleFactory>
#include <QStyleOptionTab>
#include <QTabBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

constexpr TColor WindowColor = RGB(152, 198, 254);
// Initial tree pane width, also the fallback when the splitter reports no sizes.
constexpr int DesignTreeWidth = 185;
const QString EmptyImage = QStringLiteral(":/console/tabs_empty.svg");

// The installed hue source lives in a function-local static; while it is empty, hues come from the
// global random generator.
TTabHueSource& HueSource()
{
    static TTabHueSource source;
    return source;
}

// Returns a hue in degrees: from the installed source if one is set, else 0 to 359 from
// bounded(360).
int DrawHue()
{
    const TTabHueSource& source = HueSource();
    return source ? source() : int(QRandomGenerator::global()->bounded(360));
}

// T is wrapped into [0, 1] by at most one step, then a piecewise ramp: rising from P to Q below
// 1/6, Q up to 1/2, falling back to P up to 2/3, then P. Example P 0.2, Q 0.8, T 0.1: 0.2 + 0.6 *
// 0.6 = 0.56.
double Channel(double P, double Q, double T)
{
    if (T < 0)
        T += 1;
    else if (T > 1)
        T -= 1;
    if (6 * T < 1)
        return P + (Q - P) * 6 * T;
    if (2 * T < 1)
        return Q;
    if (3 * T < 2)
        return P + (Q - P) * (2.0 / 3.0 - T) * 6;
    return P;
}

// Scales a 0..1 channel to 0..255 and clamps, so out-of-range input cannot wrap; 0.97 gives
// 247.35, which rounds to 247.
uint8_t ToByte(double Value)
{
    // The current rounding mode (to nearest) takes halves to the even neighbour.
    return uint8_t(std::clamp(std::nearbyint(Value * 255), 0.0, 255.0));
}

} // namespace

TColor HSLToRGB(double Hue, double Saturation, double Lightness)
{
    // Hue is a fraction of a turn and is wrapped by a single step only: -0.2 becomes 0.8, but -1.2
    // only becomes -0.2.
    if (Hue < 0)
        Hue += 1;
    else if (Hue > 1)
        Hue -= 1;
    Saturation = std::clamp(Saturation, 0.0, 1.0);
    Lightness = std::clamp(Lightness, 0.0, 1.0);
    if (Saturation == 0)
        return RGB(ToByte(Lightness), ToByte(Lightness), ToByte(Lightness));
    // Example S 0.9, L 0.97: q = 0.97 + 0.9 - 0.873 = 0.997 and p = 1.94 - 0.997 = 0.943, so every
    // channel lies between 240 and 254, a pale tint; at L 0.77, q = 0.977 and p = 0.563, so
    // channels lie between 144 and 249.
    const double q =
        Lightness > 0.5 ? Lightness + Saturation - Lightness * Saturation : Lightness * (1 + Saturation);
    const double p = 2 * Lightness - q;
    return RGB(ToByte(Channel(p, q, Hue + 1.0 / 3.0)), ToByte(Channel(p, q, Hue)),
               ToByte(Channel(p, q, Hue - 1.0 / 3.0)));
}

// Redraws until the hue differs from the previous one by more than 80; with no previous hue, the
// first draw is kept. Example previous 200: 150 and 270 are rejected (50 and 70 apart), 290 is
// kept. The difference is taken on the plain number line, so 350 and 10 count as 340 apart.
int PickTabHue(std::optional<double> PreviousHue, const std::function<int()>& Draw)
{
    int hue = Draw();
    while (PreviousHue && std::abs(hue - *PreviousHue) <= 80)
        hue = Draw();
    return hue;
}

TTabHueSource SetTabHueSource(TTabHueSource Source)
{
    // Hands back the source it replaces, so the caller can put it back.
    return std::exchange(HueSource(), std::move(Source));
}

// ---- TPageItem ------------------------------------------------------------------------------------------

TPageItem::TPageItem(QTabWidget* AOwner)
{
    // The previous hue comes from the top colour of the current last tab, scaled to degrees; a
    // negative hue from ColorToHSL is not used.
    std::optional<double> previous;
    if (AOwner && AOwner->count() > 0)
        if (auto* last = qobject_cast<TPageItem*>(AOwner->widget(AOwner->count() - 1))) {
            double h, s, l;
            ColorToHSL(last->FColorTop, h, s, l);
            if (h >= 0)
                previous = h * 360;
        }
    // Top and bottom share one hue; the bottom is 0.2 darker in lightness, which gives the tab its
    // gradient.
    const double hue = PickTabHue(previous, DrawHue) / 360.0;
    FColorTop = HSLToRGB(hue, 0.9, 0.97);
    FColorBottom = HSLToRGB(hue, 0.9, 0.97 - 0.2);
    // A layout with no margins lets the frame fill the page; SetFrame adds to this layout through
    // layout().
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
}

TPageItem::~TPageItem() = default;

void TPageItem::SetFrame(std::unique_ptr<TCommonFrame> AFrame)
{
    // Ownership moves from the unique_ptr to the Qt parent, so the frame is deleted with its page.
    Frame = AFrame.release();
    Frame->setParent(this);
    layout()->addWidget(Frame);
}

// ---- TPageTabStyle --------------------------------------------------------------------------------------

const TPageItem* TPageTabStyle::PageOf(const QStyleOption* Option, const QWidget* Widget)
{
    const auto* tab = qstyleoption_cast<const QStyleOptionTab*>(Option);
    const auto* bar = qobject_cast<const QTabBar*>(Widget);
    if (!tab || !bar)
        return nullptr;
    const auto* control = qobject_cast<const TPageControl*>(bar->parentWidget());
    if (!control)
        return nullptr;
    // When the option carries no tab index, the tab under the centre of its rect is used; Page
    // returns null for a widget that is not a TPageItem, and drawControl then falls back to the
    // base style.
    const int index = tab->tabIndex >= 0 ? tab->tabIndex : bar->tabAt(tab->rect.center());
    return control->Page(index);
}

void TPageTabStyle::drawControl(ControlElement Element, const QStyleOption* Option, QPainter* Painter,
                                const QWidget* Widget) const
{
    // Only the tab shape and label are custom; every other element, and any tab without a
    // TPageItem, goes to the base style.
    const TPageItem* page = nullptr;
    if (Element == CE_TabBarTabShape || Element == CE_TabBarTabLabel)
        page = PageOf(Option, Widget);
    if (!page) {
        QProxyStyle::drawControl(Element, Option, Painter, Widget);
        return;
    }
    const auto* tab = qstyleoption_cast<const QStyleOptionTab*>(Option);
    const bool checked = tab->state & State_Selected;
    const bool hot = tab->state & State_MouseOver;
    if (Element == CE_TabBarTabShape) {
        TColor top = page->ColorTop();
        TColor bottom = page->ColorBottom();
        // Selected and hovered each apply the 0.9 adjustment, so a selected tab under the mouse
        // gets it twice.
        if (checked) {
            top = AdjustLuminance(top, 0.9);
            bottom = AdjustLuminance(bottom, 0.9);
        }
        if (hot) {
            top = AdjustLuminance(top, 0.9);
            bottom = AdjustLuminance(bottom, 0.9);
        }
        QRect r = tab->rect;
        // An idle tab is inset by one pixel on the left, top and right so it looks lower than the
        // current or hovered tab; its bottom stays on the page.
        if (!checked && !hot)
            r.adjust(1, 1, -1, 0);
        // Save and restore keep the pen, brush and render hint changes from reaching later
        // drawing.
        Painter->save();
        FillGradientRect(*Painter, QRectToRect(r), top, 255, 0, bottom);
        Painter->setRenderHint(QPainter::Antialiasing, false);
        Painter->setPen(QColor(166, 202, 240));
        Painter->setBrush(QColor(166, 202, 240));
        // Left, top and right edges; the bottom joins the page.
        Painter->drawPolyline(QPolygon({r.bottomLeft(), r.topLeft(), r.topRight(), r.bottomRight()}));
        // A 3-pixel band across the top marks the current tab.
        if (checked)
            Painter->fillRect(QRect(r.left(), r.top(), r.width(), 3), QColor(228, 175, 15));
        Painter->restore();
        return;
    }
    // The caption: bold black on the current tab, regular dark grey on the others.
    QStyleOptionTab label(*tab);
    const QColor text = checked ? QColor(0, 0, 0) : QColor(50, 50, 50);
    label.palette.setColor(QPalette::WindowText, text);
    label.palette.setColor(QPalette::ButtonText, text);
    Painter->save();
    QFont font = Painter->font();
    font.setBold(checked);
    Painter->setFont(font);
    QProxyStyle::drawControl(Element, &label, Painter, Widget);
    Painter->restore();
}

// ---- TPageControl ---------------------------------------------------------------------------------------

TPageControl::TPageControl(QWidget* Parent) : QTabWidget(Parent)
{
    setObjectName(QStringLiteral("pgMain"));
    setTabsClosable(true);
    setMovable(true);
    setDocumentMode(true);
    setUsesScrollButtons(true);
    QTabBar* bar = tabBar();
    bar->setExpanding(false);
    bar->setElideMode(Qt::ElideNone);
    bar->setAttribute(Qt::WA_Hover, true);
    // Tabs are measured in bold, the caption of the current tab.
    QFont font = bar->font();
    font.setBold(true);
    bar->setFont(font);
    // The tab bar starts with the proxy style built on the application's current style.
    SetTabStyle(QApplication::style()->name());
}

TPageControl::~TPageControl()
{
    // The tab bar must not outlive the style it paints with.
    tabBar()->setStyle(nullptr);
}

void TPageControl::SetTabStyle(const QString& Key)
{
    std::unique_ptr<TPageTabStyle> style = std::make_unique<TPageTabStyle>(QStyleFactory::create(Key));
    // The new style is set on the bar before the move frees the old one, so the bar never points
    // at a deleted style.
    tabBar()->setStyle(style.get());
    FStyle = std::move(style);
}

TPageItem* TPageControl::Page(int Index) const
{
    // Null for an index out of range and for a page that is not a TPageItem.
    return qobject_cast<TPageItem*>(widget(Index));
}

// ---- TMainForm ------------------------------------------------------------------------------------------

TMainForm::TMainForm(const QString& Name, QWidget* Parent) : QMainWindow(Parent)
{
    setObjectName(Name);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, ColorToQColor(WindowColor));
    setPalette(pal);

    tbMenu = menuBar();
    tbMenu->setObjectName(QStringLiteral("tbMenu"));
    mnDatabase = tbMenu->addMenu(QStringLiteral("&Database"));
    miConnect = mnDatabase->addAction(QStringLiteral("Connect"));
    miConnect->setEnabled(false);
    miDisconnect = mnDatabase->addAction(QStringLiteral("Disconnect"));
    miDisconnect->setEnabled(false);
    mnDatabase->addSeparator();
    miExit = mnDatabase->addAction(QStringLiteral("Exit"));
    miExit->setShortcut(QKeySequence(Qt::ALT | Qt::Key_X));
    connect(miExit, &QAction::triggered, this, Guard([this] { miExitClick(); }));
    mnSQL = tbMenu->addMenu(QStringLiteral("SQL"));
    miEditor = mnSQL->addAction(QStringLiteral("SQL Editor"));
    miEditor->setShortcut(QKeySequence(Qt::Key_F4));
    connect(miEditor, &QAction::triggered, this, Guard([this] { miEditorClick(); }));
    miNewEditor = mnSQL->addAction(QStringLiteral("New sql editor"));
    connect(miNewEditor, &QAction::triggered, this, Guard([this] { miNewEditorClick(); }));
    mnView = tbMenu->addMenu(QStringLiteral("View"));
    // The group makes the skin actions exclusive, so only one is checked.
    sgiSkins = new QActionGroup(this);
    FillSkins();
    mnHelp = tbMenu->addMenu(QStringLiteral("Help"));

    spTree = new QSplitter(Qt::Horizontal, this);
    spTree->setObjectName(QStringLiteral("spTree"));
    spTree->setChildrenCollapsible(false);
    spTree->setHandleWidth(4);
    pnTree = new QWidget(spTree);
    pnTree->setObjectName(QStringLiteral("pnTree"));
    auto* treeLayout = new QVBoxLayout(pnTree);
    treeLayout->setContentsMargins(0, 0, 0, 0);
    treeLayout->setSpacing(0);
    TreeFrame = new TTreeFrame(pnTree);
    treeLayout->addWidget(TreeFrame);
    pnView = new QWidget(spTree);
    pnView->setObjectName(QStringLiteral("pnView"));
    pnView->setAutoFillBackground(true);
    QPalette viewPal = pnView->palette();
    // The view panel fills with the Base colour rather than the window colour set above.
    viewPal.setColor(QPalette::Window, viewPal.color(QPalette::Base));
    pnView->setPalette(viewPal);
    // The stack switches between the tab control and the empty picture; UpdateEmptyState chooses
    // which is shown.
    FViewStack = new QStackedLayout(pnView);
    pgMain = new TPageControl(pnView);
    FViewStack->addWidget(pgMain);
    spTree->addWidget(pnTree);
    spTree->addWidget(pnView);
    // The tree keeps its width when the window resizes; the view takes all growth.
    spTree->setStretchFactor(0, 0);
    spTree->setStretchFactor(1, 1);
    spTree->setSizes({DesignTreeWidth, 600});
    setCentralWidget(spTree);

    // currentChanged passes -1 once the last tab is removed, which clears the active page.
    connect(pgMain, &QTabWidget::currentChanged, this, Guard([this](int i) { pgMainActiveTabChanging(i); }));
    connect(pgMain, &QTabWidget::tabCloseRequested, this, Guard([this](int i) { CloseTab(i); }));

    // Runs last, once the menus, splitter and tree exist, since restoring the desktop and adding
    // help actions use them.
    FormCreate();
}

TMainForm::~TMainForm()
{
    // Unsubscribing first keeps bus events from reaching a window that is being destroyed.
    if (Bus)
        Bus->Unsubscribe(this);
    // The frames leave while the bus and the data they show still exist.
    while (pgMain->count() > 0) {
        QWidget* page = pgMain->widget(0);
        pgMain->removeTab(0);
        delete page;
    }
}

void TMainForm::FormCreate()
{
    setWindowTitle(QCoreApplication::applicationName());
    if (DataModuleHelp && DataModuleHelp->pmHelp)
        mnHelp->addActions(DataModuleHelp->pmHelp->actions());
    if (Bus) {
        // Both subjects open an SQL editor through the tree frame; their data is ignored.
        Bus->Subscribe(QStringList{QStringLiteral("server.connect"), QStringLiteral("request.sql.editor")},
                       MakeEvent(this, &TMainForm::ConnectRequest));
        Bus->Subscribe(QStringLiteral("request.frame"), MakeEvent(this, &TMainForm::FrameRequest));
        Bus->Subscribe(QStringLiteral("server.detach"), MakeEvent(this, &TMainForm::ServerDetach));
    }
    if (QFontDatabase::families().contains(QStringLiteral("Calibri")))
        setFont(QFont(QStringLiteral("Calibri"), 11));
    SkinVirtualTrees(this);
    // Settings that cannot be read leave the window where it would be on a first start.
    GuardCall([this] { RestoreDesktop(); });
}

void TMainForm::FillSkins()
{
    const QString current = QApplication::style()->name();
    for (const QString& key : QStyleFactory::keys()) {
        QAction* action = mnView->addAction(key);
        action->setCheckable(true);
        // The current style is found by name regardless of case.
        action->setChecked(key.compare(current, Qt::CaseInsensitive) == 0);
        sgiSkins->addAction(action);
        connect(action, &QAction::triggered, this, Guard([this, key] {
                    // The tab bar's proxy style is rebuilt on the same key, so tab painting
                    // follows the new skin.
                    QApplication::setStyle(key);
                    pgMain->SetTabStyle(key);
                }));
    }
}

void TMainForm::ConnectRequest(IMessageBus*, const QString&, const QVariant&)
{
    GuardCall([this] { TreeFrame->RunSQLEditor(); });
}

void TMainForm::FrameRequest(IMessageBus* Sender, const QString& Subject, const QVariant& Data)
{
    GuardCall([&] { OpenFrameRequest(Sender, Subject, Data); });
}

void TMainForm::OpenFrameRequest(IMessageBus*, const QString&, const QVariant& Data)
{
    // The list holds the frame class name, the data item and the scheme node; a missing entry
    // becomes an empty variant through value().
    KV_ASSERT(Data.typeId() == QMetaType::QVariantList, QStringLiteral("Data must be array"));
    const QVariantList values = Data.toList();
    const QString name = values.value(0).toString();
    const IDataItemPtr item = VariantToShared<IDataItem>(values.value(1));
    TxmlNode* scheme = VariantToObject<TxmlNode>(values.value(2));
    const TCommonFrameClass* cls = ClassManager->GetClassOf<TCommonFrame, QWidget*>(name);
    KV_ASSERT(cls, QStringLiteral("Frame not found: ") + name);
    TDBConnectProperties* connect = nullptr;
    // A connection is found only for an item that provides a server; otherwise it stays null, and
    // only frames without properties can then be reused.
    if (const auto provider = Supports<IServerProvider>(item))
        if (const IServerDataItemPtr server = provider->Server())
            connect = server->GetConnect();
    // An existing tab is reused when its frame has the same class and the same connection object
    // and accepts the item and scheme.
    for (int i = 0; i < pgMain->count(); ++i) {
        TCommonFrame* frame = pgMain->Page(i) ? pgMain->Page(i)->Frame : nullptr;
        if (frame && typeid(*frame) == cls->TypeInfo() && frame->Properties() == connect &&
            frame->Accept(item, scheme)) {
            pgMain->setCurrentIndex(i);
            return;
        }
    }
    // The page is added and made current before Open, so a failing Open leaves the tab in place
    // unless the catch drops it.
    TCommonFrame* frame = AddPage(cls, QString());
    try {
        frame->Open(item, scheme);
    } catch (...) {
        // A frame that never got its connection cannot work: its tab goes. One that did keeps what it
        // could build.
        if (!frame->Properties())
            DropPage(qobject_cast<TPageItem*>(frame->parentWidget()));
        throw;
    }
}

TCommonFrame* TMainForm::AddPage(const TCommonFrameClass* FrameClass, const QString& Caption)
{
    // The page stays in a unique_ptr until the tab widget takes it, so if the frame class's Create
    // throws, the page is deleted.
    auto page = std::make_unique<TPageItem>(pgMain);
    std::unique_ptr<TCommonFrame> created = FrameClass->Create(page.get());
    TCommonFrame* frame = created.get();
    page->SetFrame(std::move(created));
    SkinVirtualTrees(frame);
    TPageItem* item = page.release();
    pgMain->addTab(item, QString());
    // Named through the frame, which shows a name on its tab literally.
    frame->SetCaption(Caption);
    pgMain->setCurrentWidget(item);
    // Updated at once, so the tab control replaces the empty picture before the frame opens.
    UpdateEmptyState();
    return frame;
}

void TMainForm::pgMainActiveTabChanging(int Index)
{
    if (FActivePage && FActivePage->Frame)
        FActivePage->Frame->SetActive(false);
    // FActivePage tracks the current page so the next change can deactivate it; it may be null.
    FActivePage = pgMain->Page(Index);
    if (FActivePage && FActivePage->Frame)
        FActivePage->Frame->SetActive(true);
}

void TMainForm::CloseTab(int Index)
{
    DropPage(pgMain->Page(Index));
}

void TMainForm::DropPage(TPageItem* Page)
{
    if (!Page)
        return;
    const int index = pgMain->indexOf(Page);
    if (index >= 0)
        pgMain->removeTab(index);
    // deleteLater defers deletion to the event loop, so code still running in the page's frame,
    // such as the catch in OpenFrameRequest, returns before the page goes.
    Page->hide();
    Page->deleteLater();
    PostUpdateEmptyState();
}

void TMainForm::PostUpdateEmptyState()
{
    // Queued with this window as context, so it runs on a later event-loop pass and not at all if
    // the window is destroyed first.
    QMetaObject::invokeMethod(
        this, [this] { GuardCall([this] { UpdateEmptyState(); }); }, Qt::QueuedConnection);
}

void TMainForm::ServerDetach(IMessageBus*, const QString&, const QVariant& Data)
{
    GuardCall([&] {
        // Pages are matched to the detached server by pointer identity of their connection
        // properties.
        const TDBConnectProperties* connect = VariantToObject<TDBConnectProperties>(Data);
        if (!connect)
            return;
        // Pages are collected first and dropped afterwards, because removing tabs while walking by
        // index would shift the indexes.
        std::vector<TPageItem*> pages;
        for (int i = 0; i < pgMain->count(); ++i)
            if (TPageItem* page = pgMain->Page(i))
                if (page->Frame && page->Frame->Properties() == connect && !page->Frame->HoldsUserWork())
                    pages.push_back(page);
        for (TPageItem* page : pages)
            DropPage(page);
    });
}

void TMainForm::UpdateEmptyState()
{
    // With tabs present, the picture is deleted; it is built again when the last tab goes.
    if (pgMain->count() > 0) {
        FViewStack->setCurrentWidget(pgMain);
        delete FEmptyImage;
        FEmptyImage = nullptr;
        return;
    }
    if (!FEmptyImage) {
        FEmptyImage = new TPictureView(EmptyImage, QMargins(8, 8, 8, 8), pnView);
        FEmptyImage->setObjectName(QStringLiteral("EmptyImage"));
        FViewStack->addWidget(FEmptyImage);
    }
    FViewStack->setCurrentWidget(FEmptyImage);
}

int TMainForm::TreeWidth() const
{
    return spTree->sizes().value(0, DesignTreeWidth);
}

void TMainForm::SetTreeWidth(int Value)
{
    const QList<int> sizes = spTree->sizes();
    // The total is at least Value + 1, so the view keeps at least one pixel. Example sizes 185 and
    // 600, Value 300: total 785 gives 300 and 485; with no sizes yet, total is Value + 1.
    const int total = std::max(sizes.value(0) + sizes.value(1), Value + 1);
    spTree->setSizes({Value, total - Value});
}

void TMainForm::RestoreDesktop()
{
    const IXMLIniPtr ini = ProjectData->DesktopIni();
    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    // Placement falls back to bounds built from the screen size, or 800 by 600 when there is no
    // screen.
    RestoreFormPlacement(this, DefaultFormBounds(screen ? screen->size() : QSize(800, 600)), ini,
                         QStringLiteral("desktop"), false);
    // The stored tree width is read only when the key exists; otherwise the current width is kept.
    if (ini->OpenKey(QStringLiteral("desktop\\mainwindow"), false, -1))
        SetTreeWidth(ini->ReadInteger(QStringLiteral("tree"), TreeWidth()));
}

void TMainForm::LoadOptions()
{
    const IXMLIniPtr ini = ProjectData->DesktopIni();
    if (ini->OpenKey(QStringLiteral("Desktop"), false, -1))
        bShowQuest = ini->ReadBool(QStringLiteral("ShowQuest"), false);
    // Runs on each programmatic show, and also settles which of tabs or picture is shown.
    UpdateEmptyState();
}

void TMainForm::SaveDesktop()
{
    const IXMLIniPtr ini = ProjectData->DesktopIni();
    if (ini->OpenKey(QStringLiteral("Desktop"), true, -1))
        ini->WriteBool(QStringLiteral("ShowQuest"), bShowQuest);
    SaveFormPlacement(this, ini, QStringLiteral("desktop"));
    if (ini->OpenKey(QStringLiteral("desktop\\mainwindow"), true, -1))
        ini->WriteInteger(QStringLiteral("tree"), TreeWidth());
    // An empty file name means there is no data folder; closeEvent reports either failure and
    // closes anyway.
    if (!ini->Flush()) {
        const QString file = ini->GetFileName();
        if (file.isEmpty())
            throw Exception(QStringLiteral("The desktop settings could not be saved: the data folder cannot "
                                           "be used."));
        throw Exception(QStringLiteral("The desktop settings could not be saved to \"%1\".")
                            .arg(QDir::toNativeSeparators(file)));
    }
}

void TMainForm::miEditorClick()
{
    TreeFrame->RunSQLEditor();
}

void TMainForm::miNewEditorClick()
{
    // Same as miEditorClick: both open an SQL editor through the tree frame.
    TreeFrame->RunSQLEditor();
}

void TMainForm::miExitClick()
{
    close();
}

void TMainForm::showEvent(QShowEvent* Event)
{
    QMainWindow::showEvent(Event);
    // Show events sent by the window system, such as restoring a minimised window, do not reload
    // options.
    if (Event->spontaneous())
        return;
    GuardCall([this] { LoadOptions(); });
    // The load warnings below are gathered on the first show only.
    if (FShown)
        return;
    FShown = true;
    // What went wrong while the window was made is told once it can be seen.
    QStringList messages;
    if (ProjectData)
        for (const QString& warning : {ProjectData->ServersWarning(), ProjectData->DesktopWarning()})
            if (!warning.isEmpty())
                messages << warning;
    if (!TreeFrame->LoadError().isEmpty())
        messages << TreeFrame->LoadError();
    if (!messages.isEmpty())
        QTimer::singleShot(0, this, [messages] {
            for (const QString& message : messages)
                ShowMessage(message);
        });
}

void TMainForm::closeEvent(QCloseEvent* Event)
{
    try {
        SaveDesktop();
    } catch (...) {
        ShowMessage(ExceptionMessage(std::current_exception()));
    }
    // The window closes even when the desktop settings could not be saved.
    Event->accept();
}
