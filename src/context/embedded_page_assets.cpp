// The page built into the executable, apart from the serving rules so that these link
// without the generated table.
#include "context/page_assets.hpp"

namespace marvolt::context {

PageAssetProvider embedded_page_assets() noexcept {
    return PageAssetProvider(kPageAssets, kPageAssetsScriptHashes, kPageAssetsPageHashes);
}

}  // namespace marvolt::context
