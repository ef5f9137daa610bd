#include "framework/json.hpp"
