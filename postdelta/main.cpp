// PostDelta: last month's changes to the postal-code register, fetched and shown.
#include "PostDeltaUnit.h"

int main(int argc, char** argv) {
    vcl::TToolkit toolkit(argc, argv);  // the toolkit's units, Qt given no argument; finalised (COM too) at the end
    Application->Initialize();          // COM for this thread, single-threaded apartment
    Application->SetMainFormOnTaskBar(true);
    Application->CreateForm(PostDeltaUnit::Form1);
    Application->Run();
    return 0;
}
