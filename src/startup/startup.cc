#include "startup/startup.h"

#include "node/upgrade/upgrade.h"
#include "node/version/version.h"
#include "upgrade/upgrade.h"
#include "version/version.h"
#include "node/message/op.h"
#include "node/vms/platformvm/reward/reward.h"
#include "node/vms/platformvm/validator_settings.h"
#include "tls/tls.h"
#include "staking/staking.h"
#include "node/staking/staking.h"
#include "node/utils/bloom/filter.h"
#include "consensus/engine/chain/crc32c.h"
#include "node/service/health/result.h"
#include "vm/manager/manager.h"
#include "node/network/rand.h"
#include "consensus/config/profile.h"
#include "crossmsg/message.h"
#include "consensus/protocol/vorlith/suites.h"

#include "accel/accel.h"
#include "age/age.h"
#include "cache/metercacher/labels.h"
#include "constants/network_ids.h"
#include "bip32/bip32.h"
#include "bip39/bip39.h"
#include "crypto/common/common.h"
#include "crypto/crypto.h"
#include "crypto/secp256k1/secp256k1.h"
#include "ethcommon/constants.h"
#include "ethcommon/hexutil/hexutil.h"
#include "ethdata/rlp/rlp.h"
#include "ethdata/core/types/hashes.h"
#include "container/sampler/sampler.h"
#include "log/internal/json/encoder.h"
#include "log/logger.h"
#include "crypto/backend/backend.h"
#include "crypto/bls/bls.h"
#include "crypto/ipa/bandersnatch/curve.h"
#include "crypto/ipa/bandersnatch/fp/element.h"
#include "crypto/ipa/bandersnatch/fr/element.h"
#include "crypto/ipa/banderwagon/element.h"
#include "crypto/ipa/ipa/ipa.h"
#include "crypto/threshold/threshold.h"
#include "crypto/verkle/verkle.h"
#include "dkg/rss/rss.h"
#include "ethdata/metrics/metrics.h"
#include "ethdata/p2p/netutil/netutil.h"
#include "ethdata/params/params.h"
#include "ethdata/rpc/rpc.h"
#include "httpclient/client.h"
#include "lattice/v7/gpu/registry.h"
#include "lattice/v7/ring/params.h"
#include "math/big/big.h"
#include "math/max_big256.h"
#include "math/safe/safe.h"
#include "metric/metric.h"
#include "node/cache/metercacher/labels.h"
#include "node/genesis/builder/registry.h"
#include "node/vms/components/gas/gas.h"
#include "node/vms/components/kiv/dispatch.h"
#include "node/vms/platformvm/gpuplugin/gpu_backend.h"
#include "node/vms/platformvm/stakeable/lock.h"
#include "node/vms/platformvm/txs/errors.h"
#include "node/vms/platformvm/txs/fee/intrinsic.h"
#include "node/vms/xvm/config.h"
#include "node/vms/xvm/txs/executor/errors.h"
#include "node/vms/platformvm/warp/validator.h"
#include "node/wallet/chain/x/builder/init.h"
#include "node/wallet/chain/x/init.h"
#include "pkg/genesis/allowed_hrps.h"
#include "pq/pq.h"
#include "primitives/secp256k1.h"
#include "qeb/buffers.h"
#include "qeb/handshake/frame_pools.h"
#include "rpc/transport.h"
#include "saffle/gpu/rings.h"
#include "sampler/sampler.h"
#include "threshold/pkg/math/curve/orders.h"
#include "threshold/pkg/math/sample/sample.h"
#include "threshold/protocols/lss/rollback.h"
#include "threshold/protocols/tremind/tremind.h"
#include "threshold/scheme/bls/bls.h"
#include "tremind/params.h"
#include "utils/error_regex.h"
#include "vm/components/gas/gas.h"
#include "qebdb/y/y.h"
#include "database/linkeddb/codec.h"
#include "database/manager/manager.h"
#include "database/meterdb/labels.h"
#include "database/qebdb/blob.h"
#include "database/qebdb/database.h"
#include "vfs/pkg/backend/s3/s3.h"

namespace kiv::startup {

void Init() {
  static bool done = false;
  if (done) return;
  done = true;

  // Platform foundations. (Identifiers need nothing: the native chain IDs are
  // compile-time constants.)
  // The BIP-39 word lists come first: a damaged list stops the process
  // before anything else happens. They need no other package's tables.
  kiv::bip39::wordlists::Init();
  kiv::bip39::Init();
  // Containers and numeric helpers, then the network constants.
  kiv::math::big::Init();
  kiv::math::safe::Init();
  kiv::math::Init();
  kiv::utils::Init();
  kiv::sampler::Init();
  kiv::container::sampler::Init();
  kiv::metric::Init();
  kiv::cache::metercacher::Init();
  kiv::node::cache::metercacher::Init();
  // Hex codecs and Ethereum-style values, then the secp256k1 context.
  kiv::ethcommon::hexutil::Init();
  kiv::ethcommon::Init();
  kiv::crypto::common::Init();
  kiv::crypto::secp256k1::Init();
  kiv::crypto::Init();
  kiv::bip32::Init();
  kiv::constants::Init();
  kiv::node::genesis::builder::Init();
  kiv::pkg::genesis::Init();
  // Version and upgrade catalogues.
  kiv::version::Init();
  kiv::node::version::Init();
  kiv::upgrade::Init();
  kiv::node::upgrade::Init();
  // Node start-up tables.
  kiv::node::message::Init();
  kiv::node::vms::platformvm::reward::Init();
  kiv::node::vms::platformvm::Init();
  kiv::tls::Init();
  kiv::staking::Init();
  kiv::node::staking::Init();
  kiv::node::utils::bloom::Init();
  kiv::consensus::engine::chain::Init();
  kiv::node::service::health::Init();
  kiv::vm::manager::Init();
  kiv::node::network::Init();
  // The structured logger: its encoder's table, then the loggers.
  kiv::log::internal::json::Init();
  kiv::log::Init();
  // Consensus security profiles.
  kiv::consensus::config::Init();
  // Finality evidence suites and quorum verifiers, then the cross-chain message.
  kiv::consensus::protocol::vorlith::Init();
  kiv::crossmsg::Init();
  // Acceleration probes, then the post-quantum, threshold and BLS tables.
  kiv::crypto::backend::Init();
  kiv::accel::Init();
  kiv::node::vms::platformvm::gpuplugin::Init();
  kiv::crypto::threshold::Init();
  kiv::threshold::scheme::bls::Init();
  kiv::crypto::bls::Init();
  kiv::node::vms::platformvm::warp::Init();
  kiv::tremind::Init();
  kiv::threshold::protocols::tremind::Init();
  kiv::crypto::ipa::bandersnatch::fr::Init();
  kiv::crypto::ipa::bandersnatch::fp::Init();
  kiv::crypto::ipa::bandersnatch::Init();
  kiv::crypto::ipa::banderwagon::Init();
  kiv::crypto::ipa::ipa::Init();
  kiv::crypto::verkle::Init();
  kiv::pq::Init();
  kiv::lattice::v7::ring::Init();
  kiv::lattice::v7::gpu::Init();
  kiv::saffle::gpu::Init();
  kiv::threshold::pkg::math::curve::Init();
  kiv::primitives::Init();
  kiv::threshold::pkg::math::sample::Init();
  kiv::threshold::protocols::lss::Init();
  kiv::dkg::rss::Init();

  // Wire formats.
  kiv::qeb::Init();
  kiv::qeb::handshake::Init();
  // The UTXO parse hook, then the stake-locked output handler it dispatches to.
  kiv::node::vms::components::kiv::Init();
  kiv::node::vms::platformvm::stakeable::Init();
  kiv::node::vms::components::gas::Init();
  kiv::vm::components::gas::Init();
  kiv::node::vms::platformvm::txs::fee::Init();
  kiv::node::vms::platformvm::txs::Init();
  kiv::node::vms::xvm::txs::executor::Init();
  kiv::node::vms::xvm::Init();

  // Node API client: libcurl's global set-up, then the framed transport.
  kiv::httpclient::Init();
  kiv::rpc::Init();
  // The exchange-chain builder's fx table and parser, then the wallet's parser.
  kiv::node::wallet::chain::x::builder::Init();
  kiv::node::wallet::chain::x::Init();

  // Embedded store: the CRC-32C table, the data-sync open flag, the
  // published counters, then the seeded process-wide generator.
  kiv::qebdb::y::Init();

  // Database layer: the type registry (the store adapter registers
  // "vedadadb" into it right after it is made), the metered database's
  // labels, the linked-list database's codec, then the "s3" object-store
  // backend (libcurl is set up above).
  kiv::database::manager::Init();
  kiv::database::qebdb::Init();
  kiv::database::meterdb::Init();
  kiv::database::linkeddb::Init();
  kiv::vfs::pkg::backend::s3::Init();
  // The replication's shared zstd decoder, encoder pool and buffer pool.
  kiv::database::qebdb::InitReplication();

  // File encryption: the primitives its key kinds need are present.
  kiv::age::Init();

  // Ethereum-compatible data layer: the RLP registry and pools.
  kiv::ethdata::rlp::Init();
  // The empty-hash constants of the header codec.
  kiv::ethdata::core::types::Init();
  // Then the chain configurations, the metrics registry with its start-up
  // entries, and the address-prefix lists.
  kiv::ethdata::params::Init();
  kiv::ethdata::metrics::Init();
  kiv::ethdata::rpc::Init();
  kiv::ethdata::p2p::netutil::Init();
}

}  // namespace kiv::startup
