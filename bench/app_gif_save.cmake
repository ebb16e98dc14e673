if(TARGET quorvel_app)
  qv_bench(app_gif_save DEPS quorvel_app)
endif()
