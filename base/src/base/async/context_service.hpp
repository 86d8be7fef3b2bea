// The frame of a service that an execution context owns and finds by its type
// (boost::asio::use_service), so each service says only what it keeps.
#pragma once

#include <boost/asio/execution_context.hpp>

namespace zelto {

template <class Self>
class ContextService : public boost::asio::execution_context::service {
 public:
  using key_type = Self;
  static inline boost::asio::execution_context::id id;

  explicit ContextService(boost::asio::execution_context& context)
      : boost::asio::execution_context::service(context) {}
};

}  // namespace zelto
