// The host's entry points into a `skylight` instance.
#include "shader/skylight_shader.h"

#include "shader/shader_lifecycle.h"
#include "shader/sky_eval.h"
#include "shader/sun_moon_light.h"

// Forwards each host call to the free function that does the work, handing it the instance's own
// params and passing back the result where there is one; the context pointers of init and info are
// ignored.
void skylight_shader::eval(float* result, qorRay& ray) { skylight_eval(params, result, ray); }

void skylight_shader::eval_light(float* result, qorRay& ray, qorRay& shadow) {
    skylight_eval_light(params, result, ray, shadow);
}

bool skylight_shader::init(void* /*context*/, qorRay& ray) { return skylight_init(params, ray); }

void skylight_shader::exit(qorScene* scene) { skylight_exit(params, scene); }

bool skylight_shader::info(void* /*context*/, int request, void* out) {
    return skylight_info(params, request, out);
}
