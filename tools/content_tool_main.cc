// corvane-content: writes encrypted content from a description and its source folder.
#include <iostream>
#include <string>
#include <vector>

#include "tools/content_tool.h"

int main(int argc, char** argv) {
  return corvane::tools::RunContentTool(std::vector<std::string>(argv + 1, argv + argc), std::cout,
                                        std::cerr);
}
