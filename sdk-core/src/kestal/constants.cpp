#include "kestal/constants.hpp"
