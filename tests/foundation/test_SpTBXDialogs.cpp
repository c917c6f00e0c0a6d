/*
 * Tests TSpTBXDialog, a fixed-size message dialog. Prepare fills it from a text, a set of button
 * kinds and a message type. MessageDlg shows it modally and returns the result of the button that
 * closed it. Prepare may run repeatedly on one dialog, and each call replaces the buttons, icon
 * and text of the one before. WhenModal gives a callback the modal widget once it shows, and
 * PressKey sends keys to it. The tests use these to click buttons, press Escape or Enter, or close
 * the window, then compare the returned result. The last tests check the helpers that take
 * messages and captions from a loaded language file.
 */
#include "DialogTestSupport.h"
#include "Exceptions.h"
#include "SpTBXDialogs.h"
#include "dmHelp2.h"
#include "xLang2009.h"

#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

QStringList Captions(const TSpTBXDialog& d)
{
    QStringList out;
    for (QPushButton* b : d.Buttons())
        out << b->text();
    return out;
}

QList<QRect> Geometries(const TSpTBXDialog& d)
{
    QList<QRect> out;
    for (QPushButton* b : d.Buttons())
        out << b->geometry();
    return out;
}

QPushButton* ButtonWithText(QWidget* dialog, const QString& text)
{
    for (QPushButton* b : dialog->findChildren<QPushButton*>())
        if (b->text() == text)
            return b;
    return nullptr;
}

// All twelve button kinds, used to check ordering, results and placement.
const TMsgDlgButtons AllButtons{mbYes,    mbNo,  mbOK,      mbCancel,   mbAbort, mbRetry,
                                mbIgnore, mbAll, mbNoToAll, mbYesToAll, mbHelp,  mbClose};

} // namespace

TEST(SpTBXDialog, FormAndComponentGeometry)
{
    TSpTBXDialog d;
    d.Prepare(QStringLiteral("Text"), {mbOK}, mtError);
    // The minimum and maximum sizes are equal, so the form cannot be resized.
    EXPECT_EQ(d.size(), QSize(307, 142));
    EXPECT_EQ(d.minimumSize(), d.maximumSize());
    EXPECT_EQ(d.windowTitle(), "Warning"); // also for an error
    EXPECT_FALSE(d.windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    EXPECT_TRUE(d.windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_EQ(d.font().family(), "Tahoma");
    EXPECT_EQ(d.font().pointSize(), 8);
    EXPECT_EQ(d.imgType->geometry(), QRect(24, 28, 64, 64));
    EXPECT_EQ(d.lbMessage->geometry(), QRect(100, 28, 190, 64));
    EXPECT_TRUE(d.lbMessage->wordWrap());
    // ilType holds one 64x64 image per type, indexed by the type's value, from mtWarning to
    // mtConfirmation.
    ASSERT_EQ(d.ilType.size(), 4);
    for (int type = mtWarning; type <= mtConfirmation; ++type) {
        ASSERT_EQ(d.ilType.at(type).size(), QSize(64, 64));
        d.Prepare(QStringLiteral("x"), {}, TMsgDlgType(type));
        EXPECT_EQ(d.imgType->pixmap().toImage(), d.ilType.at(type).toImage()) << type;
    }
    EXPECT_NE(d.ilType.at(mtWarning).toImage(), d.ilType.at(mtError).toImage());
    // mtCustom has no image, so the icon is left empty.
    d.Prepare(QStringLiteral("x"), {}, mtCustom);
    EXPECT_TRUE(d.imgType->pixmap().isNull());
}

TEST(SpTBXDialog, ButtonRowsCaptionsAndPlaces)
{
    const struct {
        TMsgDlgButtons buttons;
        QStringList captions;
        QList<int> lefts;
    } cases[] = {
        {{mbOK}, {"OK"}, {116}},
        {{mbCancel, mbOK}, {"OK", "Cancel"}, {73, 158}}, // the order of the kinds, not of the set
        {{mbYes, mbNo, mbCancel}, {"Yes", "No", "Cancel"}, {31, 116, 201}},
        {{mbHelp, mbClose, mbYesToAll, mbNoToAll},
         {"No to All", "Yes to All", "Help", "Close"},
         {-11, 74, 159, 244}},
        {AllButtons,
         {"Yes", "No", "OK", "Cancel", "Abort", "Retry", "Ignore", "All", "No to All", "Yes to All", "Help",
          "Close"},
         {-351, -266, -181, -96, -11, 74, 159, 244, 329, 414, 499, 584}},
        {{}, {}, {}},
    };
    // Buttons are 75 wide at a pitch of 85 and centred on the 307-wide form, with the centring
    // rounded down. One button starts at (307-75)/2 = 116, and two at (307-160)/2 = 73. Twelve
    // span 11*85+75 = 1010, so the first starts at -351, off the form's left edge.
    TSpTBXDialog d;
    for (const auto& c : cases) {
        d.Prepare(QStringLiteral("Message"), c.buttons, mtWarning);
        EXPECT_EQ(Captions(d), c.captions);
        QList<QRect> expected;
        for (int left : c.lefts)
            expected << QRect(left, 107, 75, 25);
        EXPECT_EQ(Geometries(d), expected) << c.captions.join(",").toStdString();
        EXPECT_EQ(d.findChildren<QPushButton*>().size(), c.captions.size()); // earlier buttons are gone
    }
}

TEST(SpTBXDialog, EveryButtonClosesWithItsResultButHelp)
{
    const struct {
        const char* caption;
        int result;
    } cases[] = {{"Yes", 6},    {"No", 7},  {"OK", 1},        {"Cancel", 2},      {"Abort", 3}, {"Retry", 4},
                 {"Ignore", 5}, {"All", 8}, {"No to All", 9}, {"Yes to All", 10}, {"Close", 11}};
    // Help is clicked first on every dialog and must leave it visible; only the second click
    // closes it, with that button's own result.
    for (const auto& c : cases) {
        TSpTBXDialog d;
        bool helpKeptOpen = false;
        WhenModal([&](QWidget* w) {
            ASSERT_EQ(w, &d);
            ButtonWithText(w, "Help")->click();
            helpKeptOpen = w->isVisible();
            ButtonWithText(w, c.caption)->click();
        });
        EXPECT_EQ(d.MessageDlg(QStringLiteral("Question"), AllButtons, mtConfirmation), c.result)
            << c.caption;
        EXPECT_TRUE(helpKeptOpen);
    }
}

TEST(SpTBXDialog, KeysAndCloseBox)
{
    enum TAction { Escape, Enter, CloseBox };
    const struct {
        TMsgDlgButtons buttons;
        TAction action;
        int result;
        const char* focused; // the button that has the focus when the dialog shows
    } cases[] = {
        {{mbOK, mbCancel}, Escape, mrCancel, "OK"},
        {{mbOK, mbCancel}, Enter, mrOk, "OK"},
        {{mbYes, mbNo}, Escape, mrNo, "Yes"},
        {{mbYes, mbNo}, Enter, mrYes, "Yes"},
        {{mbYes, mbNo, mbCancel}, Escape, mrCancel, "Yes"},
        {{mbYes, mbOK}, Enter, mrOk, "OK"}, // the last default button created keeps the focus
        {{mbOK, mbCancel}, CloseBox, mrCancel, "OK"},
        {{mbAbort, mbRetry}, CloseBox, mrCancel, ""},
        {{}, CloseBox, mrCancel, ""},
    };
    // Escape gives Cancel when present and otherwise No. Enter activates the focused default
    // button. Closing the window yields mrCancel even when the dialog has no Cancel button.
    for (const auto& c : cases) {
        TSpTBXDialog d;
        QString focused;
        WhenModal([&](QWidget* w) {
            auto* b = qobject_cast<QPushButton*>(w->focusWidget());
            focused = b ? b->text() : QString();
            if (c.action == Escape)
                PressKey(w, Qt::Key_Escape);
            else if (c.action == Enter)
                PressKey(w, Qt::Key_Return);
            else
                w->close();
        });
        EXPECT_EQ(d.MessageDlg(QStringLiteral("Message"), c.buttons, mtWarning), c.result) << c.action;
        // An empty expected caption skips the focus check for cases with no default button.
        if (*c.focused) {
            EXPECT_EQ(focused, c.focused);
        }
    }
}

TEST(SpTBXDialog, EscapeWithoutCancelButtonDoesNothing)
{
    TSpTBXDialog d;
    bool stayedOpen = false;
    // With neither Cancel nor No, Escape leaves the dialog open, so the callback must still click
    // a button to end the modal loop.
    WhenModal([&](QWidget* w) {
        PressKey(w, Qt::Key_Escape);
        stayedOpen = w->isVisible();
        ButtonWithText(w, "Retry")->click();
    });
    EXPECT_EQ(d.MessageDlg(QStringLiteral("Failed"), {mbOK, mbRetry}, mtError), mrRetry);
    EXPECT_TRUE(stayedOpen);
}

TEST(SpTBXDialog, LongMessageWrapsInsideTheLabel)
{
    TSpTBXDialog d;
    const QString text =
        QStringLiteral("A message much longer than one line of the label, which wraps at word "
                       "boundaries and stays inside its box");
    d.Prepare(text, {mbOK}, mtInformation);
    d.show();
    QApplication::processEvents();
    EXPECT_EQ(d.lbMessage->text(), text);
    EXPECT_EQ(d.lbMessage->geometry(), QRect(100, 28, 190, 64));
    EXPECT_EQ(d.size(), QSize(307, 142));
    // The label keeps its fixed box, while the height the text needs at width 190 exceeds two
    // lines, so the text wraps rather than resizing the form.
    EXPECT_GT(d.lbMessage->heightForWidth(190), d.lbMessage->fontMetrics().height() * 2);
    // Line breaks of message texts (CR LF) show as line breaks, and markup shows as it is.
    d.Prepare(QStringLiteral("<b>one</b>\r\ntwo"), {mbOK}, mtInformation);
    // CR LF becomes a single line feed, and the label shows markup literally as plain text.
    EXPECT_EQ(d.lbMessage->text(), "<b>one</b>\ntwo");
    EXPECT_EQ(d.lbMessage->textFormat(), Qt::PlainText);
}

TEST(SpTBXDialog, HelperFunctionsTakeTextsFromTheLanguage)
{
    // Without the help data module every text is its default or the key.
    QString shown;
    QStringList captions;
    WhenModal([&](QWidget* w) {
        auto* d = static_cast<TSpTBXDialog*>(w);
        shown = d->lbMessage->text();
        captions = Captions(*d);
        PressKey(w, Qt::Key_Escape);
    });
    // With no language loaded, the message key itself is shown and the captions are the defaults.
    EXPECT_EQ(LangMessageDlg("Too many records. Do you want to load them all?", {mbOK, mbCancel}, mtWarning),
              mrCancel);
    EXPECT_EQ(shown, "Too many records. Do you want to load them all?");
    EXPECT_EQ(captions, QStringList({"OK", "Cancel"}));

    // With a language selected, the message and the button captions come from its file.
    QTemporaryDir dir;
    QFile file(dir.filePath("Deutsch.xml"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The file is written as windows-1252 bytes with CRLF line ends. The Rows value holds two
    // placeholders and a "/n" sequence.
    file.write(
        "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\r\n<Messages>\r\n"
        "<Item Name=\"btnOK\" value=\"Gut\" />\r\n<Item Name=\"btnNo to All\" value=\"Nein, keins\" />\r\n"
        "<Item Name=\"Rows\" value=\"%d Zeilen f\xfcr %s laden?/nSicher?\" />\r\n"
        "<Item Name=\"Can not put blob data to clipboard\" value=\"Kein Blob\" />\r\n</Messages>\r\n");
    file.close();
    TDataModuleHelp module;
    module.Lang = std::make_unique<TLang>(dir.path());
    module.Lang->SetLanguage("DEUTSCH");
    ASSERT_TRUE(module.Lang->IsLanguageLoaded());

    WhenModal([&](QWidget* w) {
        auto* d = static_cast<TSpTBXDialog*>(w);
        shown = d->lbMessage->text();
        captions = Captions(*d);
        ButtonWithText(w, "Gut")->click();
    });
    EXPECT_EQ(LangMessageDlgFmt("Rows", "Load %d rows of %s?", {12, QString("dbo.t")}, {mbOK, mbNoToAll},
                                mtConfirmation),
              mrOk);
    // The translated text's %d and %s take the arguments in order, and its "/n" becomes a line
    // break; "No to All" comes from its btn-prefixed entry.
    EXPECT_EQ(shown, QString::fromUtf8("12 Zeilen f\xc3\xbcr dbo.t laden?\nSicher?"));
    EXPECT_EQ(captions, QStringList({"Gut", "Nein, keins"}));

    WhenModal([&](QWidget* w) {
        auto* d = static_cast<TSpTBXDialog*>(w);
        shown = d->lbMessage->text();
        captions = Captions(*d);
        d->Buttons().first()->click();
    });
    // The error message gets a single button, whose caption also comes from the language file.
    ShowLangMessage("Can not put blob data to clipboard", "", mtError);
    EXPECT_EQ(shown, "Kein Blob");
    EXPECT_EQ(captions, QStringList({"Gut"}));

    // A translated text whose placeholders do not fit the arguments raises; no dialog shows.
    EXPECT_THROW(LangMessageDlgFmt("Rows", "", {QString("x"), 12}, {mbOK}, mtWarning), Exception);
    // The translated Rows text expects an integer first, so passing a string first raises before
    // any dialog opens.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST(SpTBXDialog, Screenshot)
{
    TSpTBXDialog d;
    d.Prepare(QStringLiteral("Too many records. Do you want to load them all?"), {mbOK, mbCancel}, mtWarning);
    d.show();
    QApplication::processEvents();
    // The saved image keeps the dialog's fixed 307x142 size.
    const QString path = SaveScreenshot(&d, QStringLiteral("dialog.png"));
    ASSERT_FALSE(path.isEmpty());
    EXPECT_EQ(QImage(path).size(), QSize(307, 142));
}
