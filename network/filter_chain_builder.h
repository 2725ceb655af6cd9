// The filters a connector gives each new session, in the order added: the first ends up next to
// the head, the last next to the tail. Threading: filters may be added from any thread at any
// time; a filter added reaches only the sessions built afterwards.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "network/filter_chain.h"

namespace corvane::network {

class IFilterChainBuilder {
 public:
  virtual ~IFilterChainBuilder() = default;
  virtual IFilterChainBuilder& AddLastChain(std::string name,
                                            std::shared_ptr<IFilter> i_filter) = 0;
  virtual void BuildFilterChain(IFilterChain& session_filter_chain) = 0;
};

class DefaultFilterChainBuilder : public IFilterChainBuilder {
 public:
  struct ChainBuilderEntry {
    std::string Name;
    std::shared_ptr<IFilter> Filter;
  };

  // Appends; no test for duplicate names or filters. ArgumentNullException for a null filter.
  IFilterChainBuilder& AddLastChain(std::string name, std::shared_ptr<IFilter> i_filter) override;
  // Adds every entry, in order, to the chain.
  void BuildFilterChain(IFilterChain& session_filter_chain) override;

 private:
  std::mutex mutex_;  // guards the list
  std::vector<ChainBuilderEntry> chain_builder_entries_;
};

}  // namespace corvane::network
