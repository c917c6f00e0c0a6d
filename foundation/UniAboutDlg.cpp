/*
 * Builds the About box in code at fixed pixel positions, then opens the web site or a mail message
 * when a link label is clicked. The constructor creates every widget and connection first, and
 * only then does FormCreate set the texts and size each label to its text. showEvent retitles and
 * centres the box whenever the program shows it. Escape is routed through the Close button, so
 * both ways of leaving end the dialog the same way.
 */
#include "UniAboutDlg.h"

#include "ExceptionHandler.h"
#include "ResourceImages.h"
#include "cmDialog.h"
#include "dmHelp2.h"
#include "xUtils.h"

#include <QFileInfo>
#include <QFrame>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPushButton>
#include <QShowEvent>
#include <QUrl>

namespace {

// Resolves the running program through the Linux /proc link; where that link does not exist,
// canonicalFilePath gives an empty string.
QString OwnProgramFile()
{
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
}

// Labels are only placed here; their sizes come from adjustSize in FormCreate once the texts are
// final. Plain text keeps any markup in a caption from being rendered.
QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text, int x, int y, bool bold = false)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    label->setTextFormat(Qt::PlainText);
    if (bold) {
        QFont f = label->font();
        f.setBold(true);
        label->setFont(f);
    }
    label->move(x, y);
    return label;
}

// A sunken horizontal rule two pixels high, inset 16 pixels from each side of a dialog that is
// width pixels wide.
QFrame* MakeBevel(QWidget* parent, const char* name, int y, int width)
{
    auto* bevel = new QFrame(parent);
    bevel->setObjectName(QLatin1String(name));
    bevel->setFrameShape(QFrame::HLine);
    bevel->setFrameShadow(QFrame::Sunken);
    bevel->setGeometry(16, y, width - 32, 2);
    return bevel;
}

} // namespace

QString GetVersionText(const QString& FileName)
{
    const QString file = QFileInfo(FileName).canonicalFilePath();
    // Both paths are canonical, so a link or relative name of the program's own file still
    // matches. A missing file gives an empty path and therefore "-".
    if (file.isEmpty() || file != OwnProgramFile())
        return QStringLiteral("-");
    return QStringLiteral("%1.%2.%3.%4")
        .arg(QString::number(KELVARO_VERSION_MAJOR), QString::number(KELVARO_VERSION_MINOR),
             QString::number(KELVARO_VERSION_PATCH), QString::number(KELVARO_VERSION_TWEAK));
}

TLinkLabel::TLinkLabel(QWidget* parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setCursor(Qt::PointingHandCursor);
    QPalette p = palette();
    p.setColor(QPalette::WindowText, Qt::blue);
    setPalette(p);
    QFont f = font();
    f.setUnderline(true);
    setFont(f);
}

void TLinkLabel::mouseReleaseEvent(QMouseEvent* event)
{
    // Fires only if the release is still inside the label, so pressing and then dragging off the
    // label cancels the click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
    QLabel::mouseReleaseEvent(event);
}

// CustomizeWindowHint drops the default title-bar buttons and WindowTitleHint keeps the title bar.
// The fixed size matches the hard-coded positions below.
TUniAboutDlg::TUniAboutDlg(QWidget* parent, const QString& ProgramFile)
    : QDialog(parent,
              Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::MSWindowsFixedSizeDialogHint)
{
    constexpr int width = 340;
    constexpr int height = 264;
    setObjectName(QStringLiteral("UniAboutDlg"));
    setWindowTitle(QStringLiteral("About"));
    setFont(QFont(QStringLiteral("Tahoma"), 8));
    setFixedSize(width, height);

    img1 = new QLabel(this);
    img1->setObjectName(QStringLiteral("img1"));
    img1->setGeometry(16, 16, 64, 64);
    img1->setPixmap(SvgPixmap(QStringLiteral(":/icons/logo.svg"), 64, 64));

    lblVerCaption = MakeLabel(this, "lblVerCaption", QStringLiteral("Version:"), 96, 26);
    lbVersion = MakeLabel(this, "lbVersion", QString(), 150, 26, true);
    lblHome = MakeLabel(this, "lblHome", QStringLiteral("Home:"), 96, 50);
    lbSite = new TLinkLabel(this);
    lbSite->setObjectName(QStringLiteral("lbSite"));
    lbSite->move(150, 50);
    Bevel2 = MakeBevel(this, "Bevel2", 94, width);

    Label1 =
        MakeLabel(this, "Label1", QStringLiteral("Do you have an  excellent idea for the product?"), 16, 108);
    Label2 = MakeLabel(this, "Label2", QStringLiteral("Want any feature to be added?"), 16, 126);
    Label3 = MakeLabel(this, "Label3", QStringLiteral("Need a friendly advice?"), 16, 144);
    Label4 = MakeLabel(this, "Label4", QStringLiteral("Contact us any time"), 16, 168, true);
    lbWrite = new TLinkLabel(this);
    lbWrite->setObjectName(QStringLiteral("lbWrite"));
    lbWrite->move(16, 188);
    Bevel3 = MakeBevel(this, "Bevel3", 216, width);

    bnClose = new QPushButton(QStringLiteral("&Close"), this);
    bnClose->setObjectName(QStringLiteral("bnClose"));
    // The button sits 16 pixels from the right edge: 340 - 16 - 75 = 249.
    bnClose->setGeometry(width - 16 - 75, 228, 75, 25);
    bnClose->setDefault(true);
    connect(bnClose, &QPushButton::clicked, this, [this] { done(mrOk); });
    connect(lbSite, &TLinkLabel::clicked, this, Guard([this] { lbSiteClick(); }));
    connect(lbWrite, &TLinkLabel::clicked, this, Guard([this] { lbWriteClick(); }));

    // Runs last because it writes into the labels created above.
    FormCreate(ProgramFile.isEmpty() ? OwnProgramFile() : ProgramFile);
}

QString TUniAboutDlg::ShortVersion(const QString& Version)
{
    const TSysCharSet dot = MakeCharSet(".");
    QString v = Version;
    RemoveWord(v, 4, dot);
    RemoveWord(v, 3, dot);
    return TrimCharSet(v, dot);
}

void TUniAboutDlg::FormCreate(const QString& ProgramFile)
{
    lbVersion->setText(QStringLiteral("Version  ") + ShortVersion(GetVersionText(ProgramFile)));
    lbSite->setText(QUrl(HelpLinks().WebAddress).host());
    lbWrite->setText(HelpLinks().SupportMail);
    // This loop also covers img1, since it is a QLabel child, which is why img1 is set back to 64
    // by 64 afterwards.
    for (QLabel* label : findChildren<QLabel*>())
        label->adjustSize();
    img1->resize(64, 64);
}

void TUniAboutDlg::showEvent(QShowEvent* event)
{
    // Non-spontaneous shows come from show or exec; shows from the window system, such as a
    // restore, leave the title and position alone.
    if (!event->spontaneous()) {
        setWindowTitle(QGuiApplication::applicationDisplayName());
        CenterOverMainWindow(this);
    }
    QDialog::showEvent(event);
}

void TUniAboutDlg::lbSiteClick()
{
    // Opens whatever lbSite displays, so its text must stay a bare host name.
    ShellOpenFile(QStringLiteral("https://") + lbSite->text(), QString(), QString(), 5);
}

void TUniAboutDlg::lbWriteClick()
{
    ShellOpenFile(QStringLiteral("mailto:") + lbWrite->text(), QString(), QString(), 5);
}

void TUniAboutDlg::reject()
{
    // Escape and the window's close request both end up here, so they give the same result as
    // pressing Close.
    bnClose->click();
}

void ShowAboutDialog()
{
    // The dialog has no parent, lives on the stack and is destroyed when exec returns.
    TUniAboutDlg dialog;
    dialog.exec();
}
