#include "transfer/middleware/TransferMiddleware.h"

namespace zm::transfer {

class TransferMiddleware {};

std::shared_ptr<TransferMiddleware> makeTransferMiddleware(MiddlewareOptions) {
    return std::make_shared<TransferMiddleware>();
}

void installTransferMiddleware(ZMQNTEngine&, std::shared_ptr<TransferMiddleware>) {}

void installTransferMiddleware(ZMQNTEngine& engine) { installTransferMiddleware(engine, makeTransferMiddleware({})); }

}  // namespace zm::transfer
