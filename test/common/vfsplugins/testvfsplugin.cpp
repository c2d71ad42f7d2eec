#include "vfs.h"

#include <QObject>

using namespace TDC;

#ifdef TDC_TEST_PLUGIN_DEPENDENCY
int tdcTestVfsDependency();
#endif

// A Vfs of the suffix mode that behaves like the "off" mode otherwise.
class TestSuffixVfs : public VfsOff
{
    Q_OBJECT
public:
    explicit TestSuffixVfs(QObject *parent = nullptr)
        : VfsOff(parent)
    {
    }
    Mode mode() const override
    {
#ifdef TDC_TEST_PLUGIN_DEPENDENCY
        tdcTestVfsDependency();
#endif
        return WithSuffix;
    }
    QString fileSuffix() const override { return QStringLiteral(".testvfs"); }
};

class TestSuffixVfsPlugin : public QObject, public DefaultPluginFactory<TestSuffixVfs>
{
    Q_OBJECT
#ifdef TDC_TEST_PLUGIN_WRONG_IID
    Q_PLUGIN_METADATA(IID "org.tandrel.OtherFactory" FILE "vfsmetadata.json")
#else
    Q_PLUGIN_METADATA(IID TandrelPluginFactory_iid FILE "vfsmetadata.json")
#endif
    Q_INTERFACES(TDC::PluginFactory)
};

#include "testvfsplugin.moc"
