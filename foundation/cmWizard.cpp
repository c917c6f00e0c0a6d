#include "cmWizard.h"

#include "ExceptionHandler.h"
#include "Exceptions.h"
#include "PropInfo.h"
#include "WizardMan.h"
#include "cmProp.h"
#include "xUtils.h"
#include "xWizardBox.h"
#include "xXML.h"

#include <QApplication>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QMainWindow>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QSvgRenderer>
#include <QVBoxLayout>

// Resources of a static library are registered only when something asks for them; Q_INIT_RESOURCE must
// stand outside any namespace.
static void InitWizardResources()
{
    static const bool done = [] {
        Q_INIT_RESOURCE(wizard);
        return true;
    }();
    (void)done;
}

namespace {

constexpr int ClientWidth = 502;
constexpr int ClientHeight = 341;

// The application has a main window once the program's main form exists; before that a wizard is only
// set up, not shown.
bool HasMainWindow()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<QMainWindow*>(w))
            return true;
    return false;
}

QPushButton* MakeButton(QWidget* parent, const char* name, const QString& text, int left)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QLatin1String(name));
    button->setGeometry(left, 3, 75, 25);
    // Enter presses the button the wizard makes default, never whichever button has the focus.
    button->setAutoDefault(false);
    return button;
}

} // namespace

// --- TWizardTabItem ---

TWizardTabItem::TWizardTabItem(TCustomWizard* AWizard, TCommonWizardFrame* AFrame, QWidget* parent)
    : QWidget(parent), FFrame(AFrame), FWizard(AWizard)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(AFrame); // the page fills the sheet
}

int TWizardTabItem::Index() const
{
    auto* tabs = qobject_cast<QStackedWidget*>(parentWidget());
    return tabs ? tabs->indexOf(const_cast<TWizardTabItem*>(this)) : -1;
}

// --- TPageHistory ---

TxmlNode* TPageHistory::Back()
{
    return FHistory.isEmpty() ? nullptr : FHistory.takeLast();
}

// --- TCustomWizard ---

TCustomWizard::TCustomWizard(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("CustomWizard"));
    setWindowTitle(QStringLiteral("CustomWizard"));
    QFont formFont(QStringLiteral("Tahoma"));
    formFont.setPixelSize(11);
    setFont(formFont);
    setFixedSize(ClientWidth, ClientHeight);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    auto* body = new QHBoxLayout;
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    root->addLayout(body, 1);

    pnLeft = new QWidget(this);
    pnLeft->setObjectName(QStringLiteral("pnLeft"));
    pnLeft->setFixedWidth(149);
    auto* left = new QVBoxLayout(pnLeft);
    left->setContentsMargins(2, 2, 2, 2);
    body->addWidget(pnLeft);

    pg = new QStackedWidget(this);
    pg->setObjectName(QStringLiteral("pg"));
    pg->installEventFilter(this);
    body->addWidget(pg, 1);

    pnBottom = new QWidget(this);
    pnBottom->setObjectName(QStringLiteral("pnBottom"));
    pnBottom->setFixedHeight(38);
    auto* bottom = new QVBoxLayout(pnBottom);
    bottom->setContentsMargins(0, 0, 0, 0);
    bottom->setSpacing(0);
    Bevel1 = new QFrame(pnBottom);
    Bevel1->setObjectName(QStringLiteral("Bevel1"));
    Bevel1->setFrameShape(QFrame::HLine);
    Bevel1->setFrameShadow(QFrame::Sunken);
    Bevel1->setFixedHeight(3);
    bottom->addWidget(Bevel1);
    auto* buttonRow = new QHBoxLayout;
    buttonRow->setContentsMargins(0, 0, 0, 0);
    buttonRow->addStretch(1);
    pnButtons = new QWidget(pnBottom);
    pnButtons->setObjectName(QStringLiteral("pnButtons"));
    pnButtons->setFixedWidth(354);
    buttonRow->addWidget(pnButtons);
    bottom->addLayout(buttonRow, 1);
    root->addWidget(pnBottom);

    bnBack = MakeButton(pnButtons, "bnBack", QStringLiteral("<< &Back"), 4);
    bnNext = MakeButton(pnButtons, "bnNext", QStringLiteral("&Next >>"), 84);
    bnFinish = MakeButton(pnButtons, "bnFinish", QStringLiteral("&Start!"), 192);
    bnCancel = MakeButton(pnButtons, "bnCancel", QStringLiteral("&Cancel"), 272);
    QFont bold = bnFinish->font();
    bold.setBold(true);
    bnFinish->setFont(bold);
    bnNext->setDefault(true);

    // No error of a step may unwind through Qt's event dispatch: the application's handler shows it and
    // the wizard stays as the step left it.
    connect(bnBack, &QPushButton::clicked, this, Guard([this] { bnBackClick(); }));
    connect(bnNext, &QPushButton::clicked, this, Guard([this] { bnNextClick(); }));
    connect(bnFinish, &QPushButton::clicked, this, Guard([this] { bnFinishClick(); }));
    connect(bnCancel, &QPushButton::clicked, this, &QDialog::reject);

    FPageBox = new TxWizardBox(pnLeft);
    FPageBox->setObjectName(QStringLiteral("PageBox"));
    left->addWidget(FPageBox);
    FPageBox->OnChange = [this](TxWizardBox*) { GuardCall([this] { PageBoxChange(); }); };

    PaintFrameBackground();
}

TCustomWizard::~TCustomWizard() = default;

void TCustomWizard::Build(TxmlNode* XML)
{
    if (!XML)
        return;
    FWizardRoot = XML->IsName("wizard") ? XML : XML->FindNode("wizard");
}

bool TCustomWizard::Execute(TCustomProperties* Properties)
{
    if (!FWizardRoot)
        return false;
    KV_ASSERT(Properties, QStringLiteral("The wizard has no settings object"));
    if (!FWizardRoot->GetValues("height").isEmpty()) {
        // A height that is not a positive number would leave no room for the pages; it is ignored.
        const int height = FWizardRoot->GetValueInt("height");
        if (height > 0)
            setFixedHeight(height);
    }
    FProperties = Properties;
    setWindowTitle(ReplaceText(WizardCaption(), QStringLiteral("[converter]"), Properties->DefaultExt));
    BuildFrameList();
    FPageChangeAttached = true;
    FExecuting = true;
    SetButtons();
    pgChange();
    if (!HasMainWindow())
        return true;
    const int result = exec();
    FPageChangeAttached = false;
    return result == QDialog::Accepted;
}

TWizardTabItem* TCustomWizard::CurrentPage() const
{
    return qobject_cast<TWizardTabItem*>(pg->currentWidget());
}

TCommonWizardFrame* TCustomWizard::CurrentFrame() const
{
    TWizardTabItem* item = CurrentPage();
    return item ? item->Frame() : nullptr;
}

QPushButton* TCustomWizard::Button(TWizardButton Btn) const
{
    switch (Btn) {
    case wbBack:
        return bnBack;
    case wbNext:
        return bnNext;
    case wbStart:
        return bnFinish;
    case wbCancel:
        return bnCancel;
    }
    RaiseAssertion(QStringLiteral("No wizard button %1").arg(int(Btn)), __FILE__, __LINE__);
}

void TCustomWizard::EnableButton(TWizardButton Btn, bool bEnable)
{
    // The style draws a disabled button's text in the disabled colour.
    Button(Btn)->setEnabled(bEnable);
}

bool TCustomWizard::CheckCondition(const QString& Condition) const
{
    if (Condition.isEmpty())
        return true;
    static const TSysCharSet delims = MakeCharSet("<=>");
    const QString name = GetWord(Condition, 1, delims);
    const QString value = GetWord(Condition, 2, delims);
    QString text;
    try {
        KV_ASSERT(FProperties, QStringLiteral("The wizard has no settings object"));
        text = GetPropText(FProperties, name);
    } catch (const std::exception&) {
        // A property that cannot be read fails the condition, "<>" or not.
        return false;
    }
    const bool equal = text.compare(value, Qt::CaseInsensitive) == 0;
    return Condition.contains(QLatin1String("<>")) ? !equal : equal;
}

void TCustomWizard::CollectPages(TxmlNode* Node)
{
    if (Node->IsName("category") && !CheckCondition(Node->GetValues("if")))
        return;
    for (int i = 0; i < Node->Count(); ++i) {
        TxmlNode* child = Node->Nodes(i);
        if (child->IsName("category"))
            CollectPages(child);
        else if (child->IsName("page") && CheckCondition(child->GetValues("if")))
            FPageBox->Pages().AddObject(child->GetValues("caption"), child);
    }
}

void TCustomWizard::ListPages()
{
    if (FWizardRoot)
        CollectPages(FWizardRoot);
}

QString TCustomWizard::WizardCaption() const
{
    return FWizardRoot ? FWizardRoot->GetValues("caption") : QString();
}

void TCustomWizard::PageShown() {}

void TCustomWizard::BuildFrameList()
{
    TWizardBoxPages& pages = FPageBox->Pages();
    try {
        pages.Clear();
        ListPages();
        if (!CurrentPage()) {
            if (pages.Count() == 0)
                throw Exception(QStringLiteral("Pages not defined"));
            SetCurrentTab(AddPage(pages.Objects(0)));
        }
        // A current page that no longer qualifies stays current, unmarked in the list.
        FPageBox->SetPageIndex(pages.IndexOfObject(CurrentFrame()->WizardNode));
    } catch (...) {
        // The list was refilled: an old selection would point at another entry.
        FPageBox->SetPageIndex(-1);
        throw;
    }
    SetButtons();
}

TWizardTabItem* TCustomWizard::AddPage(TxmlNode* Node)
{
    KV_ASSERT(Node, QStringLiteral("No page element to show"));
    KV_ASSERT(WizardManager, QStringLiteral("The wizard manager does not exist"));
    // The class is looked up and the page made before any tab exists, so a failure leaves no empty tab.
    const TCommonWizardFrameClass frameClass =
        WizardManager->FindFrameClass(WideToAnsi(Node->GetValues("class")));
    std::unique_ptr<TCommonWizardFrame> frame(frameClass.Create(this));
    KV_ASSERT(frame,
              QStringLiteral("The page class %1 made no page").arg(AnsiToWide(frameClass.ClassName())));
    frame->WizardNode = Node;
    auto* item = new TWizardTabItem(this, frame.get(), pg);
    TCommonWizardFrame* page = frame.release(); // the tab item holds it now
    pg->addWidget(item);
    page->show();
    page->Prepare();
    return item;
}

void TCustomWizard::SetCurrentTab(TWizardTabItem* Item)
{
    if (pg->currentWidget() == Item)
        return;
    pg->setCurrentWidget(Item);
    // Called here rather than from the stack's signal, so that an error of the page's Load reaches the
    // step that changed the page instead of Qt's signal code.
    if (FPageChangeAttached)
        pgChange();
}

void TCustomWizard::ShowPage(TxmlNode* Node)
{
    TWizardTabItem* item = nullptr;
    for (int i = 0; i < pg->count() && !item; ++i) {
        auto* candidate = qobject_cast<TWizardTabItem*>(pg->widget(i));
        if (candidate && candidate->Frame()->WizardNode == Node)
            item = candidate;
    }
    if (!item)
        item = AddPage(Node);
    SetCurrentTab(item);
    BuildFrameList();
}

void TCustomWizard::pgChange()
{
    TCommonWizardFrame* frame = CurrentFrame();
    if (frame)
        frame->Load();
    SetButtons();
    if (frame) {
        frame->UpdateEx();
        frame->SelectFirstControl();
    }
    PageShown();
}

void TCustomWizard::SaveCurrentPage()
{
    if (!FExecuting)
        return;
    if (TCommonWizardFrame* frame = CurrentFrame())
        frame->Save();
}

void TCustomWizard::SetButtons()
{
    const bool last = FPageBox->Pages().Count() == FPageBox->PageIndex() + 1;
    EnableButton(wbNext, !last);
    bnNext->setDefault(!last);
    bnFinish->setDefault(last);
    EnableButton(wbBack, FPageHistory.CanBack());
    EnableButton(wbStart, FProperties && FProperties->CanStart());
}

TxmlNode* TCustomWizard::NextPage() const
{
    const TWizardBoxPages& pages = FPageBox->Pages();
    const int index = FPageBox->PageIndex();
    if (index + 1 >= pages.Count())
        return nullptr;
    if (TxmlNode* node = pages.Objects(index + 1))
        return node;
    // A group heading: its first page.
    return index + 2 < pages.Count() ? pages.Objects(index + 2) : nullptr;
}

void TCustomWizard::bnNextClick()
{
    // Next may have been enabled by a page on the last page: there is nowhere to go.
    TxmlNode* next = NextPage();
    if (!next)
        return;
    SaveCurrentPage();
    TCommonWizardFrame* before = CurrentFrame();
    TxmlNode* from = before ? before->WizardNode : nullptr;
    // The page left behind joins the history only once another page has been shown, so Back never leads
    // to a page the user did not leave.
    try {
        ShowPage(next);
    } catch (...) {
        if (from && CurrentFrame() != before) {
            FPageHistory.Next(from);
            SetButtons();
        }
        throw;
    }
    if (from)
        FPageHistory.Next(from);
    SetButtons();
}

void TCustomWizard::bnBackClick()
{
    TxmlNode* node = FPageHistory.Back();
    if (!node)
        return;
    TCommonWizardFrame* before = CurrentFrame();
    try {
        ShowPage(node);
        BuildFrameList();
    } catch (...) {
        if (CurrentFrame() == before) {
            FPageHistory.Next(node);
            SetButtons();
        }
        throw;
    }
}

void TCustomWizard::bnFinishClick()
{
    // When saving fails the dialog stays open and the error is reported.
    SaveCurrentPage();
    accept();
}

void TCustomWizard::PageBoxChange()
{
    const TWizardBoxPages& pages = FPageBox->Pages();
    const int index = FPageBox->PageIndex();
    // The list has already moved to the picked entry; on failure it goes back to the current page.
    try {
        SaveCurrentPage();
        if (index < 0 || index >= pages.Count() || !pages.Objects(index)) {
            BuildFrameList();
            return;
        }
    } catch (...) {
        BuildFrameList();
        throw;
    }
    QList<TxmlNode*> path;
    for (int i = 0; i < index; ++i)
        if (TxmlNode* node = pages.Objects(i))
            path.append(node);
    TxmlNode* target = pages.Objects(index);
    TCommonWizardFrame* before = CurrentFrame();
    auto takePath = [this, &path] {
        FPageHistory.Clear();
        for (TxmlNode* node : path)
            FPageHistory.Next(node);
        SetButtons();
    };
    try {
        ShowPage(target);
    } catch (...) {
        if (CurrentFrame() != before)
            takePath();
        else
            BuildFrameList();
        throw;
    }
    takePath();
}

void TCustomWizard::DrawBackground(QPainter& DC, const QRect& Source, const QPoint& Dest) const
{
    DC.drawPixmap(Dest, FFrameBackground, Source);
}

void TCustomWizard::PaintFrameBackground()
{
    // The pages' background follows the size of the page area, so a taller wizard has it everywhere.
    InitWizardResources();
    const QSize size = pg->size().expandedTo(QSize(1, 1));
    if (FFrameBackground.size() == size)
        return;
    FFrameBackground = QPixmap(size);
    FFrameBackground.fill(palette().color(QPalette::Window));
    QSvgRenderer renderer(QStringLiteral(":/wizard/background.svg"));
    if (renderer.isValid()) {
        QPainter painter(&FFrameBackground);
        renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(size)));
    }
}

bool TCustomWizard::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == pg && event->type() == QEvent::Resize)
        PaintFrameBackground();
    return QDialog::eventFilter(watched, event);
}

// --- TCustomWizardClass ---

TCustomWizardClass::TCustomWizardClass(const QMetaObject* MetaClass, TFactory Factory)
    : FMetaClass(MetaClass), FFactory(std::move(Factory))
{
}

std::unique_ptr<TCustomWizard> TCustomWizardClass::Create() const
{
    KV_ASSERT(FFactory, QStringLiteral("No wizard form class"));
    return FFactory();
}

TCustomWizardClass WizardClass = WizardFormClassOf<TCustomWizard>();
