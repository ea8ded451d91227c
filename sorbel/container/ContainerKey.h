#pragma once
// The container's 16-byte TEA key.

namespace Sorbel
{
namespace Internal
{

// The key is a setting: SORBEL_CONTAINER_KEY (at least 16 characters; only the first 16 are used)
// overrides the built-in default, so deployments can re-key their documents without a rebuild.
// Read once per process.
const unsigned char* ContainerKey();

}  // namespace Internal
}  // namespace Sorbel
