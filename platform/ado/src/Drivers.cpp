/*
 * Holds the process-wide table of driver factories and the login dialog behind one mutex.
 * Registration and look-up both go through the same lazily built registry, and look-ups return
 * copies, so a factory or dialog runs after the lock is released and may itself use the registry.
 */
#include <algorithm>
#include <mutex>

#include "ado/ADODB.h"
#include "ado/TextDriver.h"
#include "Registry.h"

namespace ado {

namespace {

struct TRegistry {
    // Guards both fields below. It is not recursive, so code that holds it must not call another
    // function of the registry.
    std::mutex lock;
    std::vector<std::pair<String, TDriverFactory>> drivers;
    TLoginDialog login_dialog;
};

// The drivers that the layer carries itself are added here, once, on first use.
void AddBuiltInDrivers(TRegistry& r) { r.drivers.emplace_back(text::kDriverName, &text::Connect); }

TRegistry& Registry() {
    // Built once, even when several threads arrive together, and never destroyed, so it can still
    // be used while other static objects are being torn down.
    static TRegistry* registry = [] {
        auto* r = new TRegistry;
        AddBuiltInDrivers(*r);
        return r;
    }();
    return *registry;
}

}  // namespace

void RegisterDriver(const String& Name, TDriverFactory Factory) {
    TRegistry& r = Registry();
    std::lock_guard guard(r.lock);
    // A name already present, letter case aside, gets the new factory in place; this also lets a
    // caller replace a built-in driver.
    for (auto& [name, factory] : r.drivers)
        if (SameText(name, Name)) {
            factory = std::move(Factory);
            return;
        }
    r.drivers.emplace_back(Name, std::move(Factory));
}

bool UnregisterDriver(const String& Name) {
    TRegistry& r = Registry();
    std::lock_guard guard(r.lock);
    auto it = std::find_if(r.drivers.begin(), r.drivers.end(), [&](const auto& d) { return SameText(d.first, Name); });
    if (it == r.drivers.end()) return false;
    r.drivers.erase(it);
    return true;
}

bool IsDriverRegistered(std::u16string_view Name) {
    TRegistry& r = Registry();
    std::lock_guard guard(r.lock);
    return std::any_of(r.drivers.begin(), r.drivers.end(), [&](const auto& d) { return SameText(d.first, Name); });
}

std::vector<String> RegisteredDrivers() {
    TRegistry& r = Registry();
    std::lock_guard guard(r.lock);
    std::vector<String> names;
    // Names come in order of first registration, the built-in driver first unless it was removed.
    for (const auto& d : r.drivers) names.push_back(d.first);
    return names;
}

void SetLoginDialog(TLoginDialog Dialog) {
    TRegistry& r = Registry();
    std::lock_guard guard(r.lock);
    r.login_dialog = std::move(Dialog);
}

// The layer's own look-ups (Registry.h).
TDriverFactory FindDriver(std::u16string_view Name) {
    TRegistry& r = Registry();
    std::lock_guard guard(r.lock);
    for (const auto& d : r.drivers)
        if (SameText(d.first, Name)) return d.second;
    return {};
}

TLoginDialog CurrentLoginDialog() {
    TRegistry& r = Registry();
    std::lock_guard guard(r.lock);
    return r.login_dialog;
}

}  // namespace ado
