// A real Qt image-format plugin for a format of its own ("markfmt", which Qt's plugin folder does
// not have, so no plugin there stands in for it): creating it appends a line to the file named
// by VCL_TEST_PLUGIN_MARK. Qt creates every image plugin it can find when it looks for a
// format by content, so a program that searches the folder holding it leaves the mark.
#include <QImageIOPlugin>

#include <cstdio>
#include <cstdlib>

class MarkingImagePlugin : public QImageIOPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QImageIOHandlerFactoryInterface_iid FILE "MarkingImagePlugin.json")

public:
    MarkingImagePlugin() {
        const char* path = std::getenv("VCL_TEST_PLUGIN_MARK");
        if (!path) return;
        if (std::FILE* f = std::fopen(path, "a")) {
            std::fputs("loaded\n", f);
            std::fclose(f);
        }
    }
    Capabilities capabilities(QIODevice*, const QByteArray&) const override { return {}; }
    QImageIOHandler* create(QIODevice*, const QByteArray& = QByteArray()) const override { return nullptr; }
};

#include "MarkingImagePlugin.moc"
