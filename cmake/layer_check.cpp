// Empty on purpose: the layer checks of cmake/TrellisLayers.cmake link a
// layer's objects around this file to see that nothing stays undefined.
