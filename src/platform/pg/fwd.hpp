/*
 * Lets headers name the database types without including their definitions.
 */
#pragma once

namespace velunda::pg {

struct Error;
class Params;
class Executor;
class Connection;
class Transaction;
class Pool;

}  // namespace velunda::pg
