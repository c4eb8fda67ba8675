// The token file as the hub reads it at start: written to a real file, then restored with the
// bundle's deciphering key.
#include "DeploymentSettings.h"
#include "TeskIdTokenStore.h"

#include "SmallStack.h"

#include <cstdint>

namespace
{
    struct Fixture
    {
        juce::TemporaryFile file{ ".xml" };
        juce::String key;

        Fixture()
        {
            DeploymentSettings settings;
            juce::String error;
            DeploymentSettings::parse (
                juce::File (SANDOLO_SOURCE_DIR).getChildFile ("resources/bundle/deployment.xml"), settings,
                error);
            key = settings.tokenDecipherKey;
        }
    };
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static Fixture fixture;
    fixture.file.getFile().replaceWithData (data, size);

    runOnSmallStack (
        []
        {
            std::string access = "a", refresh = "r";
            tesk::lumisto::authorizer::TeskIdTokenStore::restore (fixture.file.getFile(), fixture.key, access,
                                                                  refresh);
        });
    return 0;
}
