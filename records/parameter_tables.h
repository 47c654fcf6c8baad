// Parameter tables of the module and its shaders: the records every
// installer's parameter_info returns, from which a host learns each block's
// layout. Built once, never freed.
#pragma once

#include <qor/qor.h>

const qor_parameter_record* skylight_module_parameter_table();
const qor_parameter_record* skylight_shader_parameter_table();
const qor_parameter_record* minnaert_parameter_table();
const qor_parameter_record* hapke_parameter_table();
