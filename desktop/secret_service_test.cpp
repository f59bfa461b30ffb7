// The libsecret store against a real secret service: run by the CTest entry
// desktop_secret_service inside its own D-Bus session with an unlocked
// keyring (VELMORA_SECRET_SERVICE_TEST=1); skipped elsewhere.
#include <gtest/gtest.h>

#include <cstdlib>

#include "desktop/platform/credentials.hpp"

namespace velmora::desktop {
namespace {

TEST(SecretService, StoresReadsAndDeletesEntries) {
  if (!std::getenv("VELMORA_SECRET_SERVICE_TEST")) GTEST_SKIP() << "needs a D-Bus session with a keyring";
  auto store = platform::secret_service_store();
  const std::string entry = "velmora-test-entry";
  (void)store->remove(entry);
  EXPECT_FALSE(store->read(entry).value());
  ASSERT_TRUE(store->write(entry, "primera").ok());
  ASSERT_TRUE(store->write(entry, "segunda \xc3\xb1").ok());  // replaced, not added
  EXPECT_EQ(store->read(entry).value().value(), "segunda \xc3\xb1");
  EXPECT_FALSE(store->read("velmora-test-other").value());
  EXPECT_FALSE(store->write(entry, std::string(1281, 'a')).ok());
  ASSERT_TRUE(store->remove(entry).ok());
  EXPECT_FALSE(store->read(entry).value());
  EXPECT_FALSE(store->remove(entry).ok());
}

}  // namespace
}  // namespace velmora::desktop
