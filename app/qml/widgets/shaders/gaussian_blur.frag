#version 440
// One pass of a separable Gaussian blur: `texel` is one texel along the pass's direction, `sigma`
// the deviation in texels; taps reach 3 sigma on each side. The source texture clamps at its
// edges, so the border pixels stand for what lies outside.
layout(location = 0) in vec2 qt_TexCoord0;
layout(location = 0) out vec4 fragColor;
layout(std140, binding = 0) uniform buf {
    mat4 qt_Matrix;
    float qt_Opacity;
    vec2 texel;
    float sigma;
};
layout(binding = 1) uniform sampler2D source;

void main() {
    vec4 sum = texture(source, qt_TexCoord0);
    float total = 1.0;
    for (int i = 1; i <= 32; ++i) {
        float x = float(i);
        if (x > 3.0 * sigma)
            break;
        float w = exp(-x * x / (2.0 * sigma * sigma));
        sum += w * (texture(source, qt_TexCoord0 + x * texel) + texture(source, qt_TexCoord0 - x * texel));
        total += 2.0 * w;
    }
    fragColor = sum / total * qt_Opacity;
}
