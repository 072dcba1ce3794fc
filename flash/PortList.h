// tavro-flash --list-ports: the ports as Setup offers them, one line (or JSON object) each, so that
// a bench finds which adapter is which.
#pragma once
#include "core/link/PortChoices.h"
#include <string>
#include <vector>

// One line of text per port; outside text (a USB adapter's maker and product) is made safe to print.
std::vector<std::string> PortListLines(const std::vector<TPortChoice>& choices);
// One "port" object of the JSON lines schema 1 per port.
std::vector<std::string> PortListJson(const std::vector<TPortChoice>& choices);
