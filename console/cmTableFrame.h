#pragma once
// The base of every detail page of an object tab. A page finds the object tab it sits in by walking up its
// parent widgets, and takes from it the connection and the object's name. The tab builder places a page
// in its tab before it calls Init and then DoRefresh, so the walk always succeeds there.
//
// Pages are registered by name in their own family of the class registry, so that a name registered for
// another kind of class (a producer, a main-window frame) reads as "not found":
//
//     RegisterNamedClass("TableColumns", TableFrameClassOf<TTableColumnsFrame>());
//     auto* cls = ClassManager->GetClassOf<TCommonTableFrame, QWidget*>(name);
//     std::unique_ptr<TCommonTableFrame> page = cls->Create(tabPage);

#include "ClassMan.h"

#include <QPointer>
#include <QString>
#include <QWidget>

class TActionFrame;
class TDBConnectProperties;

class TCommonTableFrame : public QWidget {
    Q_OBJECT

public:
    explicit TCommonTableFrame(QWidget* AOwner = nullptr);
    ~TCommonTableFrame() override;

    // Loads (or reloads) the page's data.
    virtual void DoRefresh() = 0;
    // Prepares the page once it sits in its tab, before the first DoRefresh.
    virtual void Init();
    // The step after construction that a constructor cannot take (it would not reach the overrides);
    // the registry's factory calls it.
    virtual void AfterConstruction();

    // The object tab's connection.
    TDBConnectProperties* Properties();
    // The object tab's object name, as the tree shows it.
    QString TableName();

    // The object tab that holds the page; raises "Owner frame is invalid" when it sits in none.
    TActionFrame* OwnerFrame();

private:
    void CheckOwnerFrame();

    QPointer<TActionFrame> FOwnerFrame;
};

// The registry family of detail pages: created with their tab page as owner.
using TCommonTableFrameClass = TClassOf<TCommonTableFrame, QWidget*>;

// The descriptor of a page class: constructs the page, then runs its AfterConstruction.
template <class T> const TCommonTableFrameClass* TableFrameClassOf()
{
    static_assert(std::is_base_of_v<TCommonTableFrame, T>);
    static const TCommonTableFrameClass cls(ClassNameOf<T>(), typeid(T), MetaObjectOf<T>(),
                                            [](QWidget* AOwner) -> std::unique_ptr<TCommonTableFrame> {
                                                auto page = std::make_unique<T>(AOwner);
                                                page->AfterConstruction();
                                                return page;
                                            });
    return &cls;
}
