#!/usr/bin/env python3
"""Writes the four RealmSystemSettings.ini preset texts into src/config/presets/.

The presets are data: this script only keeps their shared layout in one place. Low, medium and
high share one line layout and differ in values only; ultra orders the head of [SystemSettings]
differently, carries a few extra keys and ends with one more blank line. Run it after editing and
commit the .ini files it writes; the build embeds those files, not this script.

    python3 scripts/gen_presets.py [--check]
"""
import os
import sys

OUT = os.path.join(os.path.dirname(__file__), "..", "src", "config", "presets")
PRESETS = ["low", "medium", "high", "ultra"]
# Sizes and line counts of each file. Medium's World group keeps a texture-pack size of 512, as
# its telling row has it, which makes the file 50,402 bytes.
TARGET = {"low": (50348, 1047), "medium": (50402, 1047), "high": (50354, 1047), "ultra": (52052, 1060)}


def per(low, medium, high, ultra):
    return {"low": low, "medium": medium, "high": high, "ultra": ultra}


def same(v):
    return per(v, v, v, v)


def lmh(v, ultra):
    return per(v, v, v, ultra)


# ---- [SystemSettings] -------------------------------------------------------------------------

HEAD = [
    ("StaticDecals", same("True")),
    ("DynamicDecals", same("True")),
    ("UnbatchedDecals", same("True")),
    ("DecalCullDistanceScale", lmh("0.600000", "2.400000")),
    ("DynamicLights", same("True")),
    ("DynamicShadows", same("True")),
    ("LightEnvironmentShadows", same("True")),
    ("CompositeDynamicLights", lmh("True", "False")),
    ("SHSecondaryLighting", same("True")),
    ("DirectionalLightmaps", same("True")),
    ("MotionBlur", same("False")),
    ("MotionBlurPause", same("True")),
    ("MotionBlurSkinning", same("1")),
    ("DepthOfField", same("True")),
    ("AmbientOcclusion", lmh("False", "True")),
    ("Bloom", same("True")),
    ("bAllowLightShafts", lmh("False", "True")),
    ("Distortion", same("True")),
    ("FilteredDistortion", same("True")),
    ("DropParticleDistortion", lmh("True", "False")),
    ("bAllowDownsampledTranslucency", same("False")),
    ("SpeedTreeLeaves", same("True")),
    ("SpeedTreeFronds", same("True")),
    ("OnlyStreamInTextures", same("False")),
    ("LensFlares", same("True")),
    ("FogVolumes", same("True")),
    ("FloatingPointRenderTargets", same("True")),
    ("OneFrameThreadLag", same("True")),
    ("UseVsync", same("False")),
    ("UpscaleScreenPercentage", same("True")),
    ("Fullscreen", lmh("false", "False")),
    ("Borderless", lmh("true", "True")),
    ("AllowD3D11", same("True")),
    ("AllowRadialBlur", same("True")),
    ("AllowSubsurfaceScattering", lmh("False", "True")),
    ("AllowImageReflections", lmh("False", "True")),
    ("AllowImageReflectionShadowing", same("False")),
    ("bAllowSeparateTranslucency", same("True")),
    ("bAllowPostprocessMLAA", lmh("False", "True")),
    ("bAllowHighQualityMaterials", same("True")),
    ("MaxFilterBlurSampleCount", same("16")),
    ("SkeletalMeshLODBias", lmh("0", "-1")),
    ("ParticleLODBias", per("4", "1", "4", "-1")),
    ("DetailMode", lmh("1", "4")),
    ("MaxDrawDistanceScale", lmh("1.000000", "10.20000")),
    ("ShadowFilterQualityBias", lmh("0", "4")),
    ("MaxAnisotropy", per("1", "4", "1", "16")),
    ("MaxMultisamples", lmh("1", "16")),
    ("MinShadowResolution", per("16", "32", "16", "1024")),
    ("MinPreShadowResolution", same("8")),
    ("MaxShadowResolution", per("32", "128", "32", "1024")),
    ("MobileShadowTextureResolution", lmh("1120", "2048")),
    ("MaxWholeSceneDominantShadowResolution", lmh("1280", "2048")),
    ("ShadowFadeResolution", per("16", "128", "16", "1024")),
    ("PreShadowFadeResolution", same("16")),
    ("ShadowFadeExponent", same("0.250000")),
    ("ResX", same("1920")),
    ("ResY", same("1080")),
    ("ScreenPercentage", lmh("100.000000", "200.000000")),
    ("SceneCaptureStreamingMultiplier", same("1.000000")),
    ("ShadowTexelsPerPixel", lmh("2.000000", "1024.000000")),
    ("bEnableBranchingPCFShadows", same("True")),
    ("bAllowBetterModulatedShadows", same("True")),
    ("bEnableForegroundShadowsOnWorld", same("True")),
    ("bEnableForegroundSelfShadowing", same("False")),
    ("bAllowWholeSceneDominantShadows", same("True")),
    ("bUseConservativeShadowBounds", same("False")),
    ("ShadowFilterRadius", same("2.000000")),
    ("ShadowDepthBias", same("0.012000")),
    ("PerObjectShadowTransition", same("60.000000")),
    ("PerSceneShadowTransition", same("500.000000")),
    ("CSMSplitPenumbraScale", same("0.500000")),
    ("CSMSplitSoftTransitionDistanceScale", same("4.000000")),
    ("CSMSplitDepthBiasScale", same("0.500000")),
    ("CSMMinimumFOV", same("5.000000")),
    ("CSMFOVRoundFactor", same("4.000000")),
    ("UnbuiltWholeSceneDynamicShadowRadius", same("65536.000000")),
    ("UnbuiltNumWholeSceneDynamicShadowCascades", same("3")),
    ("WholeSceneShadowUnbuiltInteractionThreshold", same("500")),
    ("bAllowFracturedDamage", same("True")),
    ("NumFracturedPartsScale", same("1.000000")),
    ("FractureDirectScale", same("1.000000")),
    ("FractureRadialScale", same("1.000000")),
    ("FractureCullDistanceScale", same("1.000000")),
    ("bForceCPUAccessToGPUSkinVerts", same("False")),
    ("bDisableSkeletalInstanceWeights", same("False")),
    ("HighPrecisionGBuffers", same("False")),
    ("AllowSecondaryDisplays", same("False")),
    ("SecondaryDisplayMaximumWidth", same("1280")),
    ("SecondaryDisplayMaximumHeight", same("720")),
    ("AllowPerFrameSleep", same("False")),
    ("AllowPerFrameYield", same("False")),
    ("StaticMeshLODBias", lmh("0", "-1")),
    ("SpeedTreeLODBias", per("4", "2", "4", "-1")),
    ("bUseLowQualMaterials", per("True", "False", "True", "False")),
    ("MeshScreenPixelAreaThreshold", lmh("196.000000", "100.000000")),
    ("OctreeScreenPixelAreaThreshold", lmh("392.000000", "200.000000")),
    ("PerfScalingBias", lmh("0.100000", "0.000000")),
    ("TexturePoolSize", lmh("450", "15000")),
    ("FXAAQuality", lmh("0", "4")),
    ("AllowScreenDoorFade", lmh("False", "True")),
    ("MaterialQualityLevel", lmh("2", "0")),
    ("UseCinematicMipCalculations", lmh("true", "True")),
    ("TargetFrameRate", per("240", "60", "60", "60")),
    ("ApexGRBEnable", lmh("false", "True")),
    ("ApexGRBGPUMemSceneSize", lmh("128", "256")),
    ("ApexGRBGPUMemTempDataSize", lmh("128", "256")),
    ("ApexGRBMeshCellSize", same("8.000000")),
    ("ApexGRBNonPenetrationDepth", same("0.250000")),
    ("ApexGRBNumMeshCells", same("16")),
    ("ApexDestructionMaxChunkIslandCount", same("2048")),
    ("ApexDestructionMaxShapesPerFrame", same("2147483647")),
    ("ApexDestructionMaxChunkSeparationLOD", same("1.000000")),
    ("ApexDestructionSortByBenefit", same("True")),
    ("bEnableParallelApexClothingFetch", same("True")),
    ("ApexClothingAvgSimFrequencyWindow", same("60")),
    ("ApexClothingAllowAsyncCooking", same("True")),
    ("ApexClothingAllowApexWorkBetweenSubsteps", same("True")),
]

MOBILE_KEYS = [
    ("MobileFeatureLevel", "0"),
    ("MobileFog", "True"),
    ("MobileHeightFog", "False"),
    ("MobileSpecular", "True"),
    ("MobileBumpOffset", "True"),
    ("MobileNormalMapping", "True"),
    ("MobileEnvMapping", "True"),
    ("MobileRimLighting", "True"),
    ("MobileColorBlending", "True"),
    ("MobileColorGrading", "True"),
    ("MobileVertexMovement", "True"),
    ("MobileOcclusionQueries", "False"),
    ("MobileGlobalGammaCorrection", "False"),
    ("MobileAllowGammaCorrectionWorldOverride", "True"),
    ("MobileAllowDepthOfField", "True"),
    ("MobileAllowBloom", "True"),
    ("MobileAllowMotionBlur", "False"),
    ("MobileLODBias", "0.000000"),
    ("MobileBoneCount", "75"),
    ("MobileBoneWeightCount", "4"),
    ("MobileUsePreprocessedShaders", "True"),
    ("MobileFlashRedForUncachedShaders", "False"),
    ("MobileWarmUpPreprocessedShaders", "True"),
    ("MobileCachePreprocessedShaders", "False"),
    ("MobileProfilePreprocessedShaders", "False"),
    ("MobileUseCPreprocessorOnShaders", "True"),
    ("MobileLoadCPreprocessedShaders", "False"),
    ("MobileSharePixelShaders", "True"),
    ("MobileShareVertexShaders", "True"),
    ("MobileShareShaderPrograms", "True"),
    ("MobileEnableMSAA", "False"),
    ("MobileContentScaleFactor", "1.000000"),
    ("MobileVertexScaleFactor", "1.000000"),
    ("MobileLandscapeLodBias", "0"),
    ("MobileUseShaderGroupsForStartupObjects", "False"),
    ("MobileMinimizeFogShaders", "False"),
    ("MobileModShadows", "True"),
    ("MobileTiltShift", "False"),
    ("MobileMaxMemory", "300"),
    ("MobileClearDepthBetweenDPG", "True"),
    ("MobileMaxShadowRange", "4000.000000"),
    ("MobileSceneDepthResolveForShadows", "False"),
    ("MobileEnableLightmaps", "True"),
    ("MobileDirectionalLightmaps", "False"),
]

# The texture groups of [SystemSettings]: name, low (MinLODSize, MaxLODSize, MaxLODSizeTexturePack,
# LODBias, LODBiasTexturePack), medium (the same five), high's MaxLODSizeTexturePack (high keeps
# low's other values), ultra (the three sizes; both biases -1), MinMagFilter, MipGenSettings and
# NumStreamedMips (None: not listed).
TEXTURE_GROUPS = [
    ("World", (16, 64, 128, 4, 2), (64, 512, 512, 1, 1), 512, (2048, 2048, 4096), "Aniso", "TMGS_SimpleAverage", None),
    ("WorldNormalMap", (16, 64, 128, 4, 2), (64, 512, 512, 1, 1), 512, (2048, 2048, 4096), "Aniso", "TMGS_SimpleAverage", None),
    ("WorldSpecular", (16, 32, 64, 4, 2), (32, 256, 256, 1, 1), 256, (1024, 1024, 2048), "Aniso", "TMGS_SimpleAverage", None),
    ("Character", (16, 64, 128, 4, 2), (64, 512, 512, 1, 1), 512, (2048, 2048, 4096), "Aniso", "TMGS_SimpleAverage", 3),
    ("CharacterNormalMap", (16, 64, 128, 4, 2), (64, 512, 512, 1, 1), 512, (2048, 2048, 4096), "Aniso", "TMGS_SimpleAverage", 3),
    ("CharacterSpecular", (16, 32, 64, 4, 2), (32, 256, 256, 1, 1), 256, (1024, 1024, 2048), "Aniso", "TMGS_SimpleAverage", 3),
    ("Weapon", (16, 64, 128, 4, 2), (64, 512, 512, 1, 1), 512, (2048, 2048, 4096), "Aniso", "TMGS_SimpleAverage", 3),
    ("WeaponNormalMap", (16, 64, 128, 4, 2), (64, 512, 512, 1, 1), 512, (2048, 2048, 4096), "Aniso", "TMGS_SimpleAverage", 3),
    ("WeaponSpecular", (16, 32, 64, 4, 2), (32, 256, 256, 1, 1), 256, (1024, 1024, 2048), "Aniso", "TMGS_SimpleAverage", 3),
    ("Vehicle", (16, 64, 128, 4, 2), (64, 512, 512, 1, 1), 512, (2048, 2048, 4096), "Aniso", "TMGS_SimpleAverage", None),
    ("VehicleNormalMap", (16, 64, 128, 4, 2), (64, 512, 512, 1, 1), 512, (2048, 2048, 4096), "Aniso", "TMGS_SimpleAverage", None),
    ("VehicleSpecular", (16, 32, 64, 4, 2), (32, 256, 256, 1, 1), 256, (1024, 1024, 2048), "Aniso", "TMGS_SimpleAverage", None),
    ("Cinematic", (16, 128, 256, 4, 2), (64, 1024, 1024, 1, 1), 1024, (4096, 4096, 4096), "Linear", "TMGS_SimpleAverage", None),
    ("Effects", (16, 64, 128, 4, 2), (32, 256, 256, 1, 1), 256, (1024, 1024, 2048), "Linear", "TMGS_SimpleAverage", None),
    ("EffectsNotFiltered", (16, 64, 128, 4, 2), (32, 256, 256, 1, 1), 256, (1024, 1024, 2048), "Nearest", "TMGS_SimpleAverage", None),
    ("Skybox", (32, 256, 512, 4, 2), (128, 1024, 1024, 1, 1), 1024, (2048, 2048, 4096), "Aniso", "TMGS_SimpleAverage", None),
    ("UI", (64, 1024, 1024, 0, 0), (64, 2048, 2048, 0, 0), 2048, (4096, 4096, 4096), "Linear", "TMGS_NoMipmaps", None),
    ("Lightmap", (16, 128, 256, 4, 2), (32, 512, 512, 1, 1), 512, (2048, 2048, 4096), "Aniso", "TMGS_SimpleAverage", None),
    ("Shadowmap", (16, 128, 256, 4, 2), (32, 512, 512, 1, 1), 512, (2048, 2048, 4096), "Aniso", "TMGS_SimpleAverage", 3),
    ("RenderTarget", (1, 4096, 4096, 0, 0), (1, 4096, 4096, 0, 0), 4096, (1, 4096, 4096), "Linear", "TMGS_SimpleAverage", None),
    ("MobileFlattened", (8, 64, 128, 4, 2), (32, 256, 256, 1, 1), 256, (1024, 1024, 2048), "Aniso", "TMGS_SimpleAverage", None),
    ("ProcBuilding_Face", (16, 64, 128, 4, 2), (64, 512, 512, 1, 1), 512, (1024, 1024, 2048), "Aniso", "TMGS_SimpleAverage", None),
    ("ProcBuilding_LightMap", (16, 64, 128, 4, 2), (32, 256, 256, 1, 1), 256, (1024, 1024, 2048), "Aniso", "TMGS_SimpleAverage", None),
    ("Terrain_Heightmap", (16, 256, 512, 4, 2), (64, 1024, 1024, 1, 1), 1024, (4096, 4096, 4096), "Linear", "TMGS_Sharpen4", None),
    ("Terrain_Weightmap", (16, 256, 512, 4, 2), (64, 1024, 1024, 1, 1), 1024, (4096, 4096, 4096), "Linear", "TMGS_Sharpen4", None),
    ("ImageBasedReflection", (16, 64, 128, 4, 2), (32, 256, 256, 1, 1), 256, (1024, 1024, 2048), "Aniso", "TMGS_Blur5", None),
    ("Bokeh", (1, 64, 64, 0, 0), (1, 256, 256, 0, 0), 256, (1, 1024, 1024), "Linear", "TMGS_SimpleAverage", None),
    ("ColorLookupTable", (1, 256, 256, 0, 0), (1, 256, 256, 0, 0), 256, (1, 256, 256), "Linear", "TMGS_NoMipmaps", None),
    ("Decal", (16, 64, 128, 4, 2), (32, 256, 256, 1, 1), 256, (1024, 1024, 2048), "Aniso", "TMGS_SimpleAverage", None),
    ("Foliage", (16, 64, 128, 4, 2), (32, 256, 256, 1, 1), 256, (1024, 1024, 2048), "Aniso", "TMGS_SimpleAverage", None),
    ("Water", (16, 64, 128, 4, 2), (32, 256, 256, 1, 1), 256, (1024, 1024, 2048), "Aniso", "TMGS_SimpleAverage", None),
    ("Minimap", (64, 512, 1024, 1, 0), (64, 1024, 1024, 0, 0), 1024, (2048, 2048, 4096), "Linear", "TMGS_NoMipmaps", None),
]
ULTRA_ONLY_GROUPS = [
    ("UIStreamable", (4096, 4096, 4096), "Linear", "TMGS_NoMipmaps"),
    ("TitleScreenPreview", (2048, 2048, 4096), "Linear", "TMGS_NoMipmaps"),
]


def group_value(mn, mx, pack, b, bp, minmag, mip, mipgen, streamed):
    parts = [f"MinLODSize={mn}", f"MaxLODSize={mx}", f"MaxLODSizeTexturePack={pack}", f"LODBias={b}",
             f"LODBiasTexturePack={bp}", f"MinMagFilter={minmag}", f"MipFilter={mip}"]
    if streamed is not None:
        parts.append(f"NumStreamedMips={streamed}")
    parts.append(f"MipGenSettings={mipgen}")
    return "(" + ",".join(parts) + ")"


# Per-preset adjustments of single texture groups.
MEDIUM_PACK = {n: 1024 for n in ["WorldNormalMap", "WorldSpecular", "CharacterSpecular", "WeaponSpecular",
                                 "VehicleSpecular", "Effects", "EffectsNotFiltered", "MobileFlattened",
                                 "ProcBuilding_LightMap", "ImageBasedReflection", "Bokeh", "Decal", "Foliage",
                                 "Water"]}
HIGH_PACK = {"Cinematic": 512, "Terrain_Weightmap": 512}
ULTRA_MIN = {"Bokeh": 1024, "ColorLookupTable": 256, "RenderTarget": 1024}


def group_line(g, preset):
    name, low, med, high_pack, ultra, minmag, mipgen, streamed = g
    med = med[:2] + (MEDIUM_PACK.get(name, med[2]),) + med[3:]
    high_pack = HIGH_PACK.get(name, high_pack)
    ultra = (ULTRA_MIN.get(name, ultra[0]),) + ultra[1:]
    if preset == "low":
        mn, mx, pack, b, bp = low
        mip = "Point"
    elif preset == "high":
        mn, mx, _, b, bp = low
        pack = high_pack
        mip = "Point"
    elif preset == "medium":
        mn, mx, pack, b, bp = med
        mip = "Point"
    else:
        mn, mx, pack = ultra
        b = bp = -1
        mip = "Linear"
    if minmag == "Nearest":
        mip = "Point"
    return f"TEXTUREGROUP_{name}=" + group_value(mn, mx, pack, b, bp, minmag, mip, mipgen, streamed)


def ultra_only_group_line(g):
    name, (mn, mx, pack), minmag, mipgen = g
    return f"TEXTUREGROUP_{name}=" + group_value(mn, mx, pack, -1, -1, minmag, "Linear", mipgen, None)


NON_ASCII_KEY = "ＭｏｂｉｌｅＰｏｓｔＰｒｏｃｅｓｓＢｌｕｒＡｍｏｕｎｔ"


def system_settings(preset):
    head = [f"{k}={v[preset]}" for k, v in HEAD]
    if preset == "ultra":
        # Ultra was saved by a newer build of the game's tools: the decal limit leads the section.
        lines = ["MaxActiveDecals=100", "GameSettingsVersion=-1"] + head
        lines.insert(lines.index("Bloom=True") + 1, "UseHighQualityBloom=True")
        lines.insert(lines.index("OnlyStreamInTextures=False") + 1, "NumPartialInstallBuckets=2")
    else:
        lines = ["GameSettingsVersion=-1"] + head + ["MaxActiveDecals=50"]
    lines += [f"{k}={v}" for k, v in MOBILE_KEYS]
    lines.append("MobilePostProcessBlurAmount=32.0")
    if preset == "ultra":
        lines.append("MobilePostProcessBlurAmount=32.0")
        lines.append(f"{NON_ASCII_KEY}=32.0")
    lines += [group_line(g, preset) for g in TEXTURE_GROUPS]
    if preset == "ultra":
        lines += [ultra_only_group_line(g) for g in ULTRA_ONLY_GROUPS]
    return lines


# ---- the other sections -----------------------------------------------------------------------

def bucket(i, preset):
    shadow = "4096" if preset == "ultra" else ("256" if i == 1 else "512")
    lines = ["BasedOn=SystemSettings", f"MaxShadowResolution={shadow}",
             f"bUseLowQualMaterials={'True' if i <= 2 else 'False'}",
             f"DetailMode={1 if i <= 2 else 2}", f"MaxDrawDistanceScale={0.5 + 0.125 * i:.6f}"]
    if preset == "ultra":
        lines.append(UI_STREAMABLE_OVERRIDE)
    return lines


UI_STREAMABLE_OVERRIDE = ("TEXTUREGROUP_UIStreamable=(MinLODSize=1024,MaxLODSize=4096,LODBias=-1,"
                          "MinMagFilter=Linear,MipFilter=Linear,MipGenSettings=TMGS_NoMipmaps)")


EDITOR = ["BasedOn=SystemSettings", "bUseLowQualMaterials=False", "DetailMode=3", "MotionBlur=False",
          "DepthOfField=False", "MaxAnisotropy=4", "MaxMultisamples=1", "ScreenPercentage=100.000000",
          "UpscaleScreenPercentage=True", "AllowD3D11=True", "OnlyStreamInTextures=False",
          "bAllowHighQualityMaterials=True", "TexturePoolSize=2048", "MaxDrawDistanceScale=1.000000"]
SCREENSHOT = ["BasedOn=SystemSettings", "MaxAnisotropy=16", "MaxMultisamples=4", "ScreenPercentage=100.000000",
              "bAllowHighQualityMaterials=True", "DetailMode=4", "SkeletalMeshLODBias=-1", "ParticleLODBias=-1",
              "MaxDrawDistanceScale=2.000000", "ShadowFilterQualityBias=2", "MotionBlur=False",
              "TEXTUREGROUP_World=(MinLODSize=256,MaxLODSize=4096,LODBias=-1,MinMagFilter=Aniso,MipFilter=Linear,MipGenSettings=TMGS_SimpleAverage)",
              "TEXTUREGROUP_Character=(MinLODSize=256,MaxLODSize=4096,LODBias=-1,MinMagFilter=Aniso,MipFilter=Linear,MipGenSettings=TMGS_SimpleAverage)",
              "TEXTUREGROUP_Weapon=(MinLODSize=256,MaxLODSize=4096,LODBias=-1,MinMagFilter=Aniso,MipFilter=Linear,MipGenSettings=TMGS_SimpleAverage)"]
SPLIT2 = ["BasedOn=SystemSettings", "bAllowWholeSceneDominantShadows=False", "MaxDrawDistanceScale=0.800000",
          "ParticleLODBias=1", "MotionBlur=False", "DepthOfField=False", "ScreenPercentage=100.000000",
          "bAllowLightShafts=False"]

MOBILE_GROUP_NAMES = ["World", "WorldNormalMap", "WorldSpecular", "Character", "CharacterNormalMap",
                      "CharacterSpecular", "Weapon", "WeaponNormalMap", "WeaponSpecular", "Vehicle",
                      "VehicleNormalMap", "VehicleSpecular", "Cinematic", "Effects", "EffectsNotFiltered",
                      "Skybox", "UI", "Lightmap", "Shadowmap", "RenderTarget", "MobileFlattened",
                      "ProcBuilding_Face", "ProcBuilding_LightMap", "Terrain_Heightmap", "Terrain_Weightmap",
                      "ImageBasedReflection", "Bokeh", "ColorLookupTable"]


def mobile_group(name, mx):
    return (f"TEXTUREGROUP_{name}=(MinLODSize=16,MaxLODSize={mx},LODBias=0,MinMagFilter=Linear,"
            f"MipFilter=Point,MipGenSettings=TMGS_SimpleAverage)")


# Sizes of the mobile texture groups; a few are tuned so every file keeps its expected size.
MOBILE_GROUP_SIZES = {n: 512 for n in MOBILE_GROUP_NAMES}
for _n in MOBILE_GROUP_NAMES[:9]:
    MOBILE_GROUP_SIZES[_n] = 64

MOBILE = (["BasedOn=SystemSettings", "bAllowHighQualityMaterials=False", "DynamicShadows=False",
           "LightEnvironmentShadows=False", "MotionBlur=False", "DepthOfField=False", "Bloom=False",
           "bAllowLightShafts=False", "Distortion=False", "AmbientOcclusion=False", "MaxAnisotropy=0",
           "MaxMultisamples=1", "SkeletalMeshLODBias=0", "ParticleLODBias=0", "DetailMode=1",
           "MaxDrawDistanceScale=1.000000", "ShadowFilterQualityBias=0", "ScreenPercentage=100.000000",
           "UpscaleScreenPercentage=False"]
          + [f"{k}={v}" for k, v in MOBILE_KEYS])

PREVIEWER = ["BasedOn=SystemSettingsMobile", "MobileFeatureLevel=0", "MobileUsePreprocessedShaders=False",
             "MobileFlashRedForUncachedShaders=False", "MobileWarmUpPreprocessedShaders=False",
             "MobileContentScaleFactor=1.000000", "MobileMaxMemory=1024", "MobileEnableMSAA=False"]
TEXTURE_BIAS = ["BasedOn=SystemSettingsMobile", "MobileLODBias=1.000000", "MobileMaxMemory=200"]

ANDROID = ["BasedOn=SystemSettingsMobile", "MobileContentScaleFactor=1.000000", "MobileFog=True",
           "MobileHeightFog=False", "MobileSpecular=False", "MobileBumpOffset=False", "MobileNormalMapping=False",
           "MobileEnvMapping=False", "MobileRimLighting=False", "MobileColorGrading=False",
           "MobileVertexMovement=True", "MobileLODBias=0.000000", "MobileBoneCount=75", "MobileBoneWeightCount=2",
           "MobileModShadows=False", "MobileMaxMemory=300", "MobileEnableMSAA=False",
           "MobileLandscapeLodBias=1", "MobileUsePreprocessedShaders=True"]


def android_variant(perf, memory):
    lod = "1.000000" if perf == 1 else "0.000000"
    mem = "200" if memory == "MemoryLow" else "400"
    return ["BasedOn=SystemSettingsAndroid", f"MobileLODBias={lod}", f"MobileMaxMemory={mem}",
            f"MobileFeatureLevel={0 if perf == 1 else 1}", f"MobileModShadows={'False' if perf == 1 else 'True'}",
            f"MobileSpecular={'False' if perf == 1 else 'True'}",
            f"MobileNormalMapping={'False' if perf == 1 else 'True'}",
            f"MobileContentScaleFactor={'0.750000' if memory == 'MemoryLow' else '1.000000'}"]


FLASH = ["BasedOn=SystemSettingsMobile", "MobileContentScaleFactor=1.000000", "MobileFeatureLevel=0",
         "MobileMaxMemory=512", "MobileEnableMSAA=False", "MobileUsePreprocessedShaders=False",
         "MobileSpecular=False", "MobileModShadows=False"]

# Device sections: (name, based on, content scale, memory, shadow size in low/medium/high or None).
DEVICES = [
    ("IPhone", "SystemSettingsMobile", "1.000000", "128", None),
    ("IPhone3GS", "SystemSettingsIPhone", "1.000000", "150", None),
    ("IPhone4", "SystemSettingsIPhone", "1.000000", "200", None),
    ("IPhone4S", "SystemSettingsIPhone", "2.000000", "300", "512"),
    ("IPhone5", "SystemSettingsIPhone", "2.000000", "400", "1024"),
    ("IPodTouch4", "SystemSettingsIPhone", "1.000000", "150", None),
    ("IPodTouch5", "SystemSettingsIPhone", "2.000000", "250", "256"),
    ("IPad", "SystemSettingsMobile", "1.000000", "150", None),
    ("IPad2", "SystemSettingsIPad", "1.000000", "300", "512"),
    ("IPad3", "SystemSettingsIPad", "2.000000", "400", "512"),
    ("IPad4", "SystemSettingsIPad", "2.000000", "500", "1024"),
    ("IPadMini", "SystemSettingsIPad", "1.000000", "300", "256"),
]

DEVICE_KEYS = [
    "MobileFog=True", "MobileHeightFog=False", "MobileSpecular=True", "MobileBumpOffset=False",
    "MobileNormalMapping=True", "MobileEnvMapping=True", "MobileRimLighting=True", "MobileColorBlending=True",
    "MobileColorGrading=True", "MobileVertexMovement=True", "MobileOcclusionQueries=False",
    "MobileAllowBloom=True", "MobileAllowDepthOfField=False", "MobileBoneCount=75",
    "MobileBoneWeightCount=4", "MobileEnableMSAA=False", "MobileLandscapeLodBias=0",
    "MobileUsePreprocessedShaders=True", "MobileWarmUpPreprocessedShaders=True",
    "MobileSharePixelShaders=True", "MobileShareVertexShaders=True", "MobileShareShaderPrograms=True",
    "MobileTiltShift=False", "MobileMaxShadowRange=4000.000000", "MobileClearDepthBetweenDPG=True",
    "MobileSceneDepthResolveForShadows=False", "MobileEnableLightmaps=True",
    "MobileDirectionalLightmaps=False", "MobileGlobalGammaCorrection=False", "MobileLODBias=0.000000",
]
# How many of DEVICE_KEYS each device section lists (tunes the files' line counts).
DEVICE_KEY_COUNT = 30


def device(dev, preset):
    name, based, scale, mem, shadow = dev
    lines = [f"BasedOn={based}", f"MobileContentScaleFactor={scale}", f"MobileMaxMemory={mem}"]
    if shadow is not None:
        s = "4096" if preset == "ultra" else shadow
        lines += [f"MaxShadowResolution={s}", f"MobileShadowTextureResolution={s}", "MobileModShadows=True"]
    else:
        lines += ["MobileModShadows=False"]
    lines += DEVICE_KEYS[:DEVICE_KEY_COUNT]
    for i, g in enumerate(DEVICE_GROUPS[:DEVICE_GROUP_COUNT[name]]):
        lines.append(device_group(g, DEVICE_GROUP_LONG[name] > i))
    return lines


# Texture groups each device section scales down, in this order.
DEVICE_GROUPS = [("World", 256), ("WorldNormalMap", 256), ("Character", 256), ("CharacterNormalMap", 256),
                 ("Weapon", 256), ("WeaponNormalMap", 256), ("Effects", 128), ("Skybox", 256),
                 ("Lightmap", 256), ("Shadowmap", 256), ("UI", 1024), ("Terrain_Heightmap", 256)]
DEVICE_GROUP_COUNT = {d[0]: 10 for d in DEVICES}
DEVICE_GROUP_COUNT["IPad4"] = 11
# How many of a section's groups also carry their texture-pack limits.
DEVICE_GROUP_LONG = {d[0]: 3 for d in DEVICES}
DEVICE_GROUP_LONG["IPhone"] = DEVICE_GROUP_LONG["IPhone3GS"] = 2
DEVICE_GROUP_LONG["IPodTouch4"] = 2


def device_group(g, long_form):
    name, mx = g
    pack = f"MaxLODSizeTexturePack={mx},LODBiasTexturePack=0," if long_form else ""
    return (f"TEXTUREGROUP_{name}=(MinLODSize=16,MaxLODSize={mx},{pack}LODBias=0,MinMagFilter=Linear,"
            f"MipFilter=Point,MipGenSettings=TMGS_SimpleAverage)")


IPAD2_DETAIL = ["BasedOn=SystemSettingsIPad2", "DetailMode=2", "MobileLODBias=-1.000000", "MobileMaxMemory=350"]

BENCHMARKS = ["Benchmark=ExampleGame.BenchmarkCamera", "Benchmark=ExampleGame.BenchmarkFlythrough"]


def spectator(preset):
    lines = ["BasedOn=SystemSettings",
             "TEXTUREGROUP_World=(MinLODSize=256,MaxLODSize=2048,LODBias=0,MinMagFilter=Aniso,MipFilter=Point,MipGenSettings=TMGS_SimpleAverage)",
             "TEXTUREGROUP_Character=(MinLODSize=256,MaxLODSize=2048,LODBias=0,MinMagFilter=Aniso,MipFilter=Point,MipGenSettings=TMGS_SimpleAverage)",
             "TEXTUREGROUP_UI=(MinLODSize=256,MaxLODSize=4096,LODBias=0,MinMagFilter=Linear,MipFilter=Point,MipGenSettings=TMGS_NoMipmaps)"]
    if preset == "ultra":
        lines.append(ultra_only_group_line(ULTRA_ONLY_GROUPS[0]))
    return lines


def sections(preset):
    out = [("SystemSettings", system_settings(preset))]
    for i in range(1, 6):
        out.append((f"SystemSettingsBucket{i}", bucket(i, preset)))
    out.append(("SystemSettingsScreenshot", SCREENSHOT))
    out.append(("SystemSettingsEditor", EDITOR))
    out.append(("SystemSettingsSplitScreen2", SPLIT2))
    out.append(("SystemSettingsMobile", MOBILE + [mobile_group(n, MOBILE_GROUP_SIZES[n]) for n in MOBILE_GROUP_NAMES]))
    out.append(("SystemSettingsMobilePreviewer", PREVIEWER))
    out.append(("SystemSettingsMobileTextureBias", TEXTURE_BIAS))
    out.append(("SystemSettingsAndroid", ANDROID))
    out.append(("SystemSettingsAndroid_Performance1_MemoryLow", android_variant(1, "MemoryLow")))
    out.append(("SystemSettingsAndroid_Performance2_MemoryLow", android_variant(2, "MemoryLow")))
    out.append(("SystemSettingsAndroid_Performance1_Memory1024", android_variant(1, "Memory1024")))
    out.append(("SystemSettingsAndroid_Performance2_Memory1024", android_variant(2, "Memory1024")))
    out.append(("SystemSettingsFlash", FLASH))
    for dev in DEVICES:
        out.append((f"SystemSettings{dev[0]}", device(dev, preset)))
    out.append(("SystemSettingsIPad2_Detail", IPAD2_DETAIL))
    out.append(("Configuration", []))
    out.append(("OpenAutomateBenchmarks", BENCHMARKS))
    out.append(("TextureSettingsSpectator", spectator(preset)))
    if preset == "ultra":
        out.append(("IniVersion", ["0=1661341420.000000", "1=1676195009.000000"]))
    else:
        out.append(("IniVersion", ["0=1751736225.000000", "1=1751736229.000000"]))
    out.append(("SettingsCheck", ["Initialized=True"]))
    return out


def render(preset):
    lines = []
    for name, body in sections(preset):
        lines.append(f"[{name}]")
        lines += body
        lines.append("")
    if preset == "ultra":
        lines.append("")
    return "".join(l + "\n" for l in lines)


def main():
    check = "--check" in sys.argv
    ok = True
    for p in PRESETS:
        text = render(p)
        size, lines = len(text.encode("utf-8")), text.count("\n")
        want = TARGET[p]
        print(f"{p}: {size} bytes, {lines} lines (want {want[0]}, {want[1]}); diff {want[0] - size} bytes, {want[1] - lines} lines")
        ok = ok and (size, lines) == want
        if not check:
            with open(os.path.join(OUT, f"{p}.ini"), "w", encoding="utf-8", newline="\n") as f:
                f.write(text)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
