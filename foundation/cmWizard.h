#pragma once
// The wizard form: a dialog that edits a settings object in a sequence of pages described by a "wizard"
// element of the scheme:
//     <wizard caption="Setup [converter] job" height="380">
//       <page class="DBServerConnect" caption="Connection"/>
//       <category if="WinAuthentication=False">
//         <page class="Login" caption="Security\Login" if="Login<>"/>
//       </category>
//     </wizard>
// The page list on the left shows the pages whose "if" conditions (and those of their categories) hold;
// it is worked out again after every step. Next saves the current page into the settings object, Back
// does not; Start saves it and closes the dialog with True.
//
// Running a wizard on a settings object:
//     std::unique_ptr<TCustomWizard> wizard = WizardClass.Create();
//     wizard->Build(connectElement);          // the "wizard" element itself, or its parent
//     const bool started = wizard->Execute(&settings);

#include "cmWizardFrame.h"

#include <QDialog>
#include <QList>
#include <QPixmap>

#include <functional>
#include <memory>

class QPushButton;
class QStackedWidget;
class TCustomProperties;
class TCustomWizard;
class TxWizardBox;
class TxmlNode;

// One page of the wizard's tab control: the sheet that holds the page.
class TWizardTabItem : public QWidget {
    Q_OBJECT

public:
    TWizardTabItem(TCustomWizard* AWizard, TCommonWizardFrame* AFrame, QWidget* parent);

    TCommonWizardFrame* Frame() const { return FFrame; }
    TCustomWizard* Wizard() const { return FWizard; }
    // The item's position among the tab control's items.
    int Index() const;

private:
    TCommonWizardFrame* FFrame;
    TCustomWizard* FWizard;
};

// The pages the user came through, for Back.
class TPageHistory {
public:
    void Next(TxmlNode* Node) { FHistory.append(Node); }
    // The element pushed last, taken off; none when the history is empty.
    TxmlNode* Back();
    bool CanBack() const { return !FHistory.isEmpty(); }
    void Clear() { FHistory.clear(); }
    const QList<TxmlNode*>& Items() const { return FHistory; }

private:
    QList<TxmlNode*> FHistory;
};

class TCustomWizard : public QDialog {
    Q_OBJECT

public:
    explicit TCustomWizard(QWidget* parent = nullptr);
    ~TCustomWizard() override;

    // Takes XML when it is a "wizard" element, else its first "wizard" child. None: no effect.
    void Build(TxmlNode* XML);
    // Runs the wizard on the settings object (not owned). False without a wizard element. Shows the
    // dialog modally when the application has a main window and returns whether it ended with Start;
    // before that, it returns True at once, leaving the wizard set up on its first page.
    bool Execute(TCustomProperties* Properties);

    TCustomProperties* Properties() const { return FProperties; }
    TxmlNode* WizardRoot() const { return FWizardRoot; }
    TxWizardBox* PageBox() const { return FPageBox; }
    const TPageHistory& PageHistory() const { return FPageHistory; }
    TWizardTabItem* CurrentPage() const;
    TCommonWizardFrame* CurrentFrame() const;

    void EnableButton(TWizardButton Btn, bool bEnable);
    QPushButton* Button(TWizardButton Btn) const;
    // Recomputes the page list from the conditions.
    void BuildFrameList();
    // Copies the Source rectangle of the page background onto the painter at Dest.
    void DrawBackground(QPainter& DC, const QRect& Source, const QPoint& Dest) const;

    // Whether the condition text of an "if" attribute holds for the settings object.
    bool CheckCondition(const QString& Condition) const;

    // Called at the end of every page change.
    virtual void PageShown();
    // States of Next, Back and Start and the default button.
    virtual void SetButtons();
    // The page element Next goes to; none at the last page.
    virtual TxmlNode* NextPage() const;
    // Fills the page list.
    virtual void ListPages();
    // The window caption before "[converter]" is replaced.
    virtual QString WizardCaption() const;

    // The handlers of the buttons and the page list. The buttons call them through the application's
    // error handling; called directly they raise.
    void bnBackClick();
    void bnNextClick();
    void bnFinishClick();
    void PageBoxChange();

    // The form's parts.
    QWidget* pnBottom;
    QFrame* Bevel1;
    QWidget* pnButtons;
    QPushButton* bnBack;
    QPushButton* bnNext;
    QPushButton* bnFinish;
    QPushButton* bnCancel;
    QWidget* pnLeft;
    QStackedWidget* pg;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void CollectPages(TxmlNode* Node);
    TWizardTabItem* AddPage(TxmlNode* Node);
    void ShowPage(TxmlNode* Node);
    void SetCurrentTab(TWizardTabItem* Item);
    void pgChange();
    void SaveCurrentPage();
    void PaintFrameBackground();

    TCustomProperties* FProperties = nullptr;
    bool FExecuting = false;
    bool FPageChangeAttached = false; // pgChange follows the current tab
    TPageHistory FPageHistory;
    TxWizardBox* FPageBox;
    TxmlNode* FWizardRoot = nullptr;
    QPixmap FFrameBackground;
};

// A wizard form class: how the program makes its wizards.
class TCustomWizardClass {
public:
    using TFactory = std::function<std::unique_ptr<TCustomWizard>()>;

    TCustomWizardClass(const QMetaObject* MetaClass, TFactory Factory);
    const QMetaObject* MetaClass() const { return FMetaClass; }
    std::unique_ptr<TCustomWizard> Create() const;

private:
    const QMetaObject* FMetaClass;
    TFactory FFactory;
};

template <class T> TCustomWizardClass WizardFormClassOf()
{
    static_assert(std::is_base_of_v<TCustomWizard, T>, "a wizard form derives from TCustomWizard");
    return TCustomWizardClass(&T::staticMetaObject, [] { return std::unique_ptr<TCustomWizard>(new T()); });
}

// The class every wizard of the program is made from; TCustomWizard unless a product installs its own.
extern TCustomWizardClass WizardClass;
