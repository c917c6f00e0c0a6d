/*
 * Implements the class registry: each name is stored as 8-bit text in a hash that keeps the first
 * class registered under it. One process-wide registry is created and freed through
 * CreateClassManager and FreeClassManager, and RegisterNamedClass requires it to exist.
 */
#include "ClassMan.h"

#include <cxxabi.h>

#include <cstdlib>

// Demangles through the C++ ABI; if that fails, the raw mangled name is returned, and the buffer
// allocated by __cxa_demangle is freed once copied.
QString DemangledTypeName(const std::type_info& Type)
{
    int status = 0;
    char* name = abi::__cxa_demangle(Type.name(), nullptr, nullptr, &status);
    if (status != 0 || !name)
        return QString::fromLatin1(Type.name());
    QString result = QString::fromLatin1(name);
    std::free(name);
    return result;
}

TClassManager::TClassManager() : FClasses(false) {}

TClassManager::~TClassManager() = default;

void TClassManager::RegisterClass(const QString& AName, const TClass* AClass)
{
    // A null class raises EAssertionFailed naming the key before anything is stored.
    KV_ASSERT(AClass, QStringLiteral("Class for %1 is nil").arg(AName));
    (void)FClasses.Add(WideToAnsi(AName), AClass); // the first registration of a name stays
}

const TClass* TClassManager::GetClass(const QString& AName) const
{
    return FClasses.Get(WideToAnsi(AName));
}

namespace {
std::unique_ptr<TClassManager> OwnedClassManager;
}

TClassManager* ClassManager = nullptr;

void CreateClassManager()
{
    // A second creation raises instead of replacing a registry that units have already filled.
    KV_ASSERT(!OwnedClassManager, QStringLiteral("ClassManager already exists"));
    OwnedClassManager = std::make_unique<TClassManager>();
    ClassManager = OwnedClassManager.get();
}

void FreeClassManager()
{
    // The global is cleared before the registry is destroyed, so ClassManager never points at a
    // freed object.
    ClassManager = nullptr;
    OwnedClassManager.reset();
}

void RegisterNamedClass(const QString& AName, const TClass* AClass)
{
    // Registering outside the registry's lifetime raises instead of dereferencing null.
    KV_ASSERT(ClassManager, QStringLiteral("ClassManager does not exist"));
    ClassManager->RegisterClass(AName, AClass);
}
