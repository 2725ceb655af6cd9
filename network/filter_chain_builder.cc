/*
 * Collects named filters under a lock and replays them, in order, onto a session's chain; the
 * filter objects are shared between chains.
 */
#include "network/filter_chain_builder.h"

#include "host/errors.h"

namespace corvane::network {

IFilterChainBuilder& DefaultFilterChainBuilder::AddLastChain(std::string name,
                                                             std::shared_ptr<IFilter> i_filter) {
  if (!i_filter) throw host::ArgumentNullException("iFilter");
  std::lock_guard lock(mutex_);
  chain_builder_entries_.push_back({std::move(name), std::move(i_filter)});
  return *this;
}

void DefaultFilterChainBuilder::BuildFilterChain(IFilterChain& session_filter_chain) {
  std::vector<ChainBuilderEntry> entries;
  {
    // Works on a copy so that the lock is not held while the chain is being changed.
    std::lock_guard lock(mutex_);
    entries = chain_builder_entries_;
  }
  for (auto& entry : entries) session_filter_chain.AddLastChain(entry.Filter, entry.Name);
}

}  // namespace corvane::network
