// Replicated secret sharing for distributed key generation.
#ifndef KIV_DKG_RSS_RSS_H_
#define KIV_DKG_RSS_RSS_H_

namespace kiv::dkg::rss {

// Nothing to prepare; kept so that start-up lists every package.
void Init();

}  // namespace kiv::dkg::rss

#endif  // KIV_DKG_RSS_RSS_H_
