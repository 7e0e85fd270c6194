// The archiver component owned by a window of the toolkit: its creation asks the form for its
// window handle, which creates the form's native window, and that handle goes to the library.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <QByteArray>
#include <QWidget>
#include <filesystem>

#include "UnlhaDouble.h"
#include "archiver/vkArchieverLZH.h"
#include "rtl/SysUtils.h"
#include "test_hooks.h"
#include "vcl/ExtCtrls.h"
#include "vcl/Forms.h"

namespace fs = std::filesystem;

namespace {

class Probe : public TvkArchieverLZH {
public:
    using TvkArchieverLZH::TvkArchieverLZH;
    HMODULE DllHandle() const { return FDllHandle; }
};

}  // namespace

TEST(ArchiverWithAForm, OwnerWindowIsCreatedAndHandedOn) {
    char tmpl[] = "/tmp/archiver_form_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const fs::path root = tmpl;
    fs::create_symlink(DOUBLE_FULL_PATH, root / "UNLHA32.DLL");
    testkit::Hook program(rtl::SetProgramFilePathForTesting, rtl::FromUtf8((root / "prog").string()));
    void* dl = dlopen(DOUBLE_FULL_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(dl, nullptr);
    auto* state = reinterpret_cast<unlha_double::StateFn>(dlsym(dl, unlha_double::kStateExport))();
    state->Reset();

    struct Case {
        const char* name;
        bool panel;  // owned by a panel on the form instead of by the form
    };
    for (const Case c : {Case{.name = "a form", .panel = false}, Case{.name = "a panel on a form", .panel = true}}) {
        SCOPED_TRACE(c.name);
        state->calls.clear();
        auto* form = new TForm(nullptr);
        TWinControl* owner = form;
        if (c.panel) {
            auto* panel = new TPanel(form);
            panel->SetParent(form);
            owner = panel;
        }
        ASSERT_EQ(owner->Widget()->internalWinId(), 0u);  // no native window yet

        auto* archiver = new Probe(owner);
        ASSERT_GE(archiver->DllHandle(), 32u);
        const HMODULE module = archiver->DllHandle();
        const WId window = owner->Widget()->internalWinId();
        EXPECT_NE(window, 0u);
        String msg;
        EXPECT_TRUE(archiver->UnPackFiles(u"/data/in.lzh", u"/app", msg));
        ASSERT_EQ(state->calls.size(), 2u);
        EXPECT_EQ(state->calls[0].function, "UnlhaSetOwnerWindow");
        EXPECT_EQ(state->calls[0].owner, window);
        EXPECT_EQ(state->calls[1].owner, window);

        delete form;  // frees the component with it, which releases the library
        EXPECT_EQ(GetProcAddress(module, "Unlha"), nullptr);
        EXPECT_TRUE(state->CallsOf("UnlhaClearOwnerWindow").empty());
    }
    dlclose(dl);
    fs::remove_all(root);
}
