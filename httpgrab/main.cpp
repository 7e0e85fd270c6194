// HttpGrab: downloads three sample files of one web site into the program's folder.
#include "Unit1.h"

int main(int argc, char** argv) {
    vcl::TToolkit toolkit(argc, argv);  // Qt is given no argument: the program reads none
    Application->Initialize();
    Application->SetMainFormOnTaskBar(true);
    Application->CreateForm(Unit1::Form1);
    Application->Run();
    return 0;
}
