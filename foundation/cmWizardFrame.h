#pragma once
// The base of every wizard page: a header (picture, description, a rule) above the controls of one step,
// and the binding of the wizard's settings object to those controls.
//
// A page declares, in InitFrame, a map of settings properties to control names ("Server=edServer"; an
// enumeration or set property may name one control per element: "Mode=rbFast,rbSafe,rbFull"). Load copies
// the properties into the controls, Save copies them back. Which property of a control holds its value
// comes from the property manager, by the control's class name.
//
// Declaring and registering a page class:
//     class TMyPage : public TCommonWizardFrame {
//         Q_OBJECT
//     public:
//         explicit TMyPage(QWidget* AOwner = nullptr);      // builds the controls
//         void InitFrame() override { SetControls({"Server=edServer", "Secure=cbSecure"}); }
//     };
//     WizardManager->RegisterClass(WizardFrameClassOf<TMyPage>(), "MyPage");
// Pages are always made through TCommonWizardFrame::Create<T> (which the registered class uses): it
// constructs the page and then runs InitFrame, since a base constructor never reaches an override.

#include "AnsiText.h"
#include "WizardMan.h"

#include <QList>
#include <QWidget>

#include <initializer_list>
#include <memory>
#include <type_traits>

class QFrame;
class QLabel;
class TCustomProperties;
class TCustomWizard;
class TLang;
class TxmlNode;

// The wizard's buttons: "<< &Back", "&Next >>", "&Start!", "&Cancel".
enum TWizardButton { wbBack, wbNext, wbStart, wbCancel };

class TCommonWizardFrame : public QWidget {
    Q_OBJECT

public:
    explicit TCommonWizardFrame(QWidget* AOwner = nullptr);
    ~TCommonWizardFrame() override;

    // Makes a page of class T owned by AOwner: constructs it, then runs its InitFrame. A page whose
    // InitFrame fails is freed again.
    template <class T> static T* Create(QWidget* AOwner)
    {
        static_assert(std::is_base_of_v<TCommonWizardFrame, T>,
                      "a wizard page derives from TCommonWizardFrame");
        std::unique_ptr<T> page(new T(AOwner));
        page->InitFrame();
        return page.release();
    }

    // Nothing here; a derived page declares its map (SetControls).
    virtual void InitFrame();
    // Properties into the controls; runs every time the page becomes current.
    virtual void Load();
    // Controls into the properties; runs when the wizard leaves the page with Next, on a pick in the page
    // list, and on Start.
    virtual void Save();
    // Focuses the first control of the page in tab order.
    virtual void SelectFirstControl();
    // Nothing here; the wizard calls it once, after placing the page.
    virtual void Prepare();

    // Declares the map, "PropName=ControlName[,ControlName...]" per entry, in order. Called once.
    void SetControls(std::initializer_list<AnsiString> Map);
    void SetControls(const QList<AnsiString>& Map);
    const QList<AnsiString>& Controls() const { return FControls; }

    // The wizard that shows the page; raises while the page is not placed in one.
    TCustomWizard* Wizard() const;
    // The settings object of the running wizard. A page for one kind of settings object may override it
    // with the derived type.
    virtual TCustomProperties* Properties() const;
    // The "caption" attribute of the page's scheme element.
    QString Caption() const;
    // The position of the page's tab among the wizard's tabs; -1 while not placed.
    int Index() const;

    void EnableButton(TWizardButton Btn, bool bEnable);
    // Next and Start together.
    void EnableOK(bool bEnable);
    // The wizard recomputes all its buttons.
    void SetButtons();
    // The application's message texts; none while the help data module does not exist.
    TLang* Lang() const;
    // Repaints the page's labels, which are drawn over the background.
    void UpdateEx();

    void PropertiesToControls(TCustomProperties* Instance);
    void ControlsToProperties(TCustomProperties* Instance);

    // The page's element of the scheme; set by the wizard when it creates the page.
    TxmlNode* WizardNode = nullptr;

    // The header.
    QWidget* Panel1;
    QLabel* Image; // a derived page supplies the picture
    QLabel* Label1;
    QFrame* Bevel1;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // The control of that name (without regard to case) among those the page holds; none for an empty
    // name or a name nothing has.
    QObject* FindControl(const QString& Name) const;

    QList<AnsiString> FControls;
};

// The class descriptor under which a page class is registered with the wizard manager.
template <class T> TCommonWizardFrameClass WizardFrameClassOf()
{
    return TCommonWizardFrameClass(&T::staticMetaObject, [](QWidget* AOwner) -> TCommonWizardFrame* {
        return TCommonWizardFrame::Create<T>(AOwner);
    });
}
