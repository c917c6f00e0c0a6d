/*
 * Builds and runs the message dialog. The constructor places the icon and text labels and renders
 * the four type icons once. Prepare then fills the labels and rebuilds the button row, which
 * MessageDlg runs modally. A button click ends the dialog with that button's modal result. The
 * close box and Escape go through reject and FCancelButton. The free functions look a text up by
 * key, format it with SafeFormat when arguments are given, and show it in a fresh dialog.
 */
#include "SpTBXDialogs.h"

#include "ExceptionHandler.h"
#include "ResourceImages.h"
#include "SafeFormat.h"
#include "dmHelp2.h"
#include "xLang2009.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>

namespace {

struct TButtonKind {
    const char* Caption;
    int Result;
};

// Indexed by TMsgDlgBtn.
constexpr TButtonKind ButtonKinds[] = {
    {"Yes", mrYes},
    {"No", mrNo},
    {"OK", mrOk},
    {"Cancel", mrCancel},
    {"Abort", mrAbort},
    {"Retry", mrRetry},
    {"Ignore", mrIgnore},
    {"All", mrAll},
    {"No to All", mrNoToAll},
    {"Yes to All", mrYesToAll},
    {"Help", mrNone},
    {"Close", mrClose},
};

// Indexed by TMsgDlgType; mtCustom lies past the end, so Prepare clears the icon for it.
const char* const TypeImages[] = {":/icons/warning.svg", ":/icons/error.svg", ":/icons/information.svg",
                                  ":/icons/confirmation.svg"};

// The message text of a key; before the help data module exists every text is its default (or the key).
QString LangText(const QString& key, const QString& def)
{
    if (TLang* lang = GetLang())
        return lang->GetMessageW(key, def);
    // With no language object, an empty default falls back to the key itself.
    return def.isEmpty() ? key : def;
}

// The label shows plain text; the message texts end their lines with CR LF.
QString DisplayText(QString text)
{
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // Lone CRs left over after the CR LF pairs are replaced become line breaks too.
    text.replace(u'\r', u'\n');
    return text;
}

} // namespace

TSpTBXDialog::TSpTBXDialog(QWidget* parent) : TCommonDialog(parent)
{
    setObjectName(QStringLiteral("SpTBXDialog"));
    setWindowTitle(QStringLiteral("Warning"));
    setFixedSize(ClientWidth, ClientHeight);

    imgType = new QLabel(this);
    imgType->setObjectName(QStringLiteral("imgType"));
    imgType->setGeometry(24, 28, 64, 64);
    imgType->setAlignment(Qt::AlignCenter);

    lbMessage = new QLabel(this);
    lbMessage->setObjectName(QStringLiteral("lbMessage"));
    lbMessage->setGeometry(100, 28, 190, 64);
    lbMessage->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lbMessage->setWordWrap(true);
    lbMessage->setTextFormat(Qt::PlainText);

    // A missing resource still appends a null pixmap, so the list index stays aligned with
    // TMsgDlgType.
    for (const char* image : TypeImages)
        ilType.append(SvgPixmap(QString::fromLatin1(image), 64, 64));
}

void TSpTBXDialog::Prepare(const QString& Msg, TMsgDlgButtons Buttons, TMsgDlgType DlgType)
{
    lbMessage->setText(DisplayText(Msg));
    if (DlgType >= 0 && DlgType < ilType.size())
        imgType->setPixmap(ilType.at(DlgType));
    else
        imgType->clear();

    // A second call replaces the buttons of the first.
    qDeleteAll(FButtons);
    // The list and FCancelButton must be cleared, or keyPressEvent and Buttons() would reach the
    // deleted buttons.
    FButtons.clear();
    FCancelButton = nullptr;
    QPushButton* cancel = nullptr;
    QPushButton* no = nullptr;
    QPushButton* focus = nullptr;
    // Kinds are visited in enum order, so the row follows TMsgDlgBtn whatever order the set was
    // built in.
    for (int kind = mbYes; kind <= mbClose; ++kind) {
        if (!Buttons.Contains(TMsgDlgBtn(kind)))
            continue;
        const TButtonKind& k = ButtonKinds[kind];
        const QString caption = QString::fromLatin1(k.Caption);
        // The translation key is "btn" plus the English caption, e.g. "btnNo to All".
        auto* button = new QPushButton(LangText(QStringLiteral("btn") + caption, caption), this);
        const int result = k.Result;
        connect(button, &QPushButton::clicked, this, Guard([this, result] {
                    // Help carries mrNone, so its click leaves the dialog open.
                    if (result != mrNone)
                        done(result);
                }));
        if (result == mrCancel)
            cancel = button;
        else if (result == mrNo)
            no = button;
        // When both OK and Yes are present, OK comes later in the loop and takes the focus.
        if (result == mrOk || result == mrYes) {
            button->setDefault(true);
            focus = button;
        }
        FButtons.append(button);
    }
    // With both Cancel and No present, Escape means Cancel.
    FCancelButton = cancel ? cancel : no;

    const int n = int(FButtons.size());
    // Centres the row: three buttons give (307 - 225 - 20) / 2 = 31, so they start at x 31, 116
    // and 201.
    const int left = (ClientWidth - n * ButtonWidth - (n - 1) * ButtonGap) / 2;
    for (int i = 0; i < n; ++i) {
        // Buttons sit 35 pixels above the bottom edge, at y 107.
        FButtons.at(i)->setGeometry(left + i * (ButtonWidth + ButtonGap), ClientHeight - 35, ButtonWidth,
                                    ButtonHeight);
        FButtons.at(i)->show();
    }
    if (focus != nullptr)
        focus->setFocus();
}

int TSpTBXDialog::MessageDlg(const QString& Msg, TMsgDlgButtons Buttons, TMsgDlgType DlgType)
{
    Prepare(Msg, Buttons, DlgType);
    return exec();
}

void TSpTBXDialog::reject()
{
    // Whatever buttons are shown, closing without one always returns mrCancel.
    done(mrCancel);
}

void TSpTBXDialog::keyPressEvent(QKeyEvent* event)
{
    // Only a bare Escape is handled here; with modifiers the key goes to the base class.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        // Escape presses the cancel button; without one it does nothing (never closes the window).
        if (FCancelButton != nullptr)
            FCancelButton->click();
        event->accept();
        return;
    }
    TCommonDialog::keyPressEvent(event);
}

int LangMessageDlgFmt(const QString& MsgIndex, const QString& Default, const QVariantList& Args,
                      TMsgDlgButtons Buttons, TMsgDlgType DlgType)
{
    QString text = LangText(MsgIndex, Default);
    // Without arguments the text is shown as is, so a literal '%' in it needs no doubling.
    if (!Args.isEmpty())
        text = SafeFormat(text, Args);
    // Each call shows a new parentless dialog on the stack, destroyed on return.
    TSpTBXDialog dialog;
    return dialog.MessageDlg(text, Buttons, DlgType);
}

void ShowLangMessage(const QString& MsgIndex, const QString& Default, TMsgDlgType DlgType)
{
    TSpTBXDialog dialog;
    dialog.MessageDlg(LangText(MsgIndex, Default), {mbOK}, DlgType);
}

int LangMessageDlg(const QString& Msg, TMsgDlgButtons Buttons, TMsgDlgType DlgType)
{
    return LangMessageDlgFmt(Msg, Msg, {}, Buttons, DlgType);
}
