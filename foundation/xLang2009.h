#pragma once
// Message texts by key and the translation of forms from a language file.
//
// A language file "<Language>.XML" in the language folder (its name matched without regard to case)
// holds "Messages" (Item Name/value: texts by key), "Common" (Item Name/value: translations of any
// component text) and "Forms" (Form Name/Source/Caption with Control elements: the texts of named
// components). Texts are decoded from the charset the file declares. Without a language every request
// returns the caller's default text, or the key itself when the default is empty.

#include "AnsiText.h"

#include <QHash>
#include <QList>
#include <QString>
#include <memory>
#include <optional>

class QObject;
class TxmlNode;

// Widgets and other objects whose class declares Q_CLASSINFO("Frame", "true") are frames: a translation
// does not descend into them but translates each with the Form element of its own name.
bool IsFrame(const QObject* Object);

class TLang {
public:
    explicit TLang(const QString& ALangPath);
    ~TLang();
    TLang(const TLang&) = delete;
    TLang& operator=(const TLang&) = delete;

    // The selected language; selecting one whose file is missing selects "English".
    const QString& Language() const { return FLanguage; }
    void SetLanguage(const QString& Value);
    // The font charset of the loaded file's encoding (fonts here have no charsets; kept for callers).
    int Charset() const { return FCharset; }

    // The text of a key with its line breaks expanded: the file's text, else Default, else the key.
    QString GetMessage(const QString& MsgIndex, const QString& Default);
    // The text callers show: the file's text decoded from its charset, else Default unchanged, else the key.
    QString GetMessageW(const QString& MsgIndex, const QString& Default);
    bool IsLanguageLoaded() const { return Msg != nullptr; }

    // Translates a form or frame and the objects it holds with the Form element Node, or the one named
    // like the form when Node is nullptr. Does nothing without a loaded language.
    void Translate(QObject* Form, TxmlNode* Node = nullptr);
    // Translates one object with the Form element Node (nullptr: only the Common texts apply).
    void TranslateCmp(QObject* Comp, TxmlNode* Node);

    bool English = false;
    QString Encoding;
    QString LangPath;
    std::unique_ptr<TxmlNode> LangXML;
    TxmlNode* Msg = nullptr;
    TxmlNode* Common = nullptr;

private:
    // The file's text of a key, looked up once; std::nullopt when the file has none.
    const std::optional<QString>& Lookup(const QString& MsgIndex);
    QString FileText(const QString& Text) const;
    TxmlNode* FindForm(const QString& Name) const;

    QString FLanguage;
    int FCharset = 0;
    QHash<QString, std::optional<QString>> FHash; // keys folded to one case
    QList<const TxmlNode*> FTranslating;          // Form elements being applied, so Source cycles end
};

// S with every "/n", then every "\n", replaced by CR LF.
QString ExpandLineBreaks(const QString& S);

// The font charset of an encoding name (1, the default charset, for an empty or unknown name).
int EncodingToCharset(const QString& Name);
